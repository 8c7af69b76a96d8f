// The texts the format descriptors give the window (list captions, option captions and tool
// tips, colour depths, option values), shown in the window's language. The descriptors hold
// them in German; their translations are entries of the window's catalogues under the context
// "DescriptorText", listed in descriptor_texts.cpp so that lupdate finds them.
#pragma once

#include <QString>
#include <QStringList>
#include <string_view>

namespace tessaly {

// The descriptor's text in the installed language; the text as written when the catalogue has
// no entry for it.
QString DescriptorText(std::string_view German);
// Every text listed for translation (for the test that each descriptor text has an entry).
QStringList ListedDescriptorTexts();

}  // namespace tessaly
