#include "app/gui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <memory>

namespace tessaly {

namespace {

// The catalogues installed on the application, ours and Qt's.
struct TInstalled {
    QString Code;
    std::unique_ptr<QTranslator> Ours;
    std::unique_ptr<QTranslator> Qt;
};

TInstalled& Installed() {
    static TInstalled installed;
    return installed;
}

}  // namespace

QStringList AvailableLanguages() { return {QStringLiteral("de"), QStringLiteral("en")}; }

QString LanguageName(const QString& Code) {
    return Code == QLatin1String("de") ? QStringLiteral("Deutsch") : QStringLiteral("English");
}

QString LanguageForLocale(const QLocale& Locale) {
    return Locale.language() == QLocale::German ? QStringLiteral("de") : QStringLiteral("en");
}

bool InstallLanguage(const QString& Code) {
    if (!AvailableLanguages().contains(Code)) return false;
    auto ours = std::make_unique<QTranslator>();
    // Built from app/gui/translations/tessaly_CODE.ts into the program's resources.
    if (!ours->load(QStringLiteral(":/i18n/tessaly_") + Code)) return false;
    // Qt's own texts; the English ones are Qt's source texts, so no catalogue is needed.
    auto qt = std::make_unique<QTranslator>();
    if (Code == QLatin1String("en") ||
        !qt->load(QStringLiteral("qtbase_") + Code,
                  QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        qt.reset();

    TInstalled& i = Installed();
    if (i.Ours) QCoreApplication::removeTranslator(i.Ours.get());
    if (i.Qt) QCoreApplication::removeTranslator(i.Qt.get());
    i.Ours = std::move(ours);
    i.Qt = std::move(qt);
    i.Code = Code;
    if (i.Qt) QCoreApplication::installTranslator(i.Qt.get());
    QCoreApplication::installTranslator(i.Ours.get());
    return true;
}

QString InstalledLanguage() { return Installed().Code; }

}  // namespace tessaly
