// The window's languages: German, the language its texts are written in, and English from a
// Qt Linguist catalogue. Qt's own catalogue of the same language is installed beside ours, so
// the toolkit's dialogs (the folder dialog, the message box buttons) speak it too.
#pragma once

#include <QLocale>
#include <QString>
#include <QStringList>

namespace tessaly {

// The languages offered, as codes: "de", "en".
QStringList AvailableLanguages();
// The language's own name ("Deutsch", "English"), the same in every language of the window.
QString LanguageName(const QString& Code);
// The language a system locale gets: German for German, English for every other locale (the
// wider understood of the two).
QString LanguageForLocale(const QLocale& Locale);
// Replaces the catalogues installed before with those of Code (one of AvailableLanguages()),
// which sends every widget a LanguageChange event. Returns false, leaving the texts as
// written, when our catalogue cannot be loaded.
bool InstallLanguage(const QString& Code);
// The language installed last, empty before the first InstallLanguage.
QString InstalledLanguage();

}  // namespace tessaly
