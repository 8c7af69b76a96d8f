// The texts the format descriptors give the window (list captions, option captions and tool
// tips, colour depths), the batch's words for why the system refused an output, and the captions of the options' enumeration values, shown in the window's language. The descriptors hold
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
// How the save options show an enumeration value ("ioJPEG_HIGH" as "hoch (4:2:0)"), in the
// installed language; the name itself when the caption table has none.
QString ValueCaption(std::string_view Name);
bool HasValueCaption(std::string_view Name);
// Every text listed for translation (for the test that each descriptor text has an entry).
QStringList ListedDescriptorTexts();

}  // namespace tessaly
