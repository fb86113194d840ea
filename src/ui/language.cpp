#include "ui/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace language {

Choice from_setting(const QString &setting)
{
    if (setting == QLatin1String("en"))
        return Choice::english;
    if (setting == QLatin1String("system"))
        return Choice::system;
    return Choice::chinese;
}

QString setting_of(Choice choice)
{
    switch (choice) {
    case Choice::english:
        return QStringLiteral("en");
    case Choice::system:
        return QStringLiteral("system");
    case Choice::chinese:
        break;
    }
    return QStringLiteral("zh_CN");
}

bool shows_english(Choice choice, const QLocale &system)
{
    if (choice == Choice::system)
        return system.language() == QLocale::English;
    return choice == Choice::english;
}

namespace {

// Qt's translations for the texts of its own dialogs, boxes and edit menus only. Its other texts (a socket's
// or a process's error, a key's name) end up in the log, which reads the same in every language, and in the
// key help, which names keys as before.
class QtDialogTranslator : public QTranslator
{
public:
    QString translate(const char *context, const char *source, const char *disambiguation = nullptr,
        int n = -1) const override
    {
        static const char *const shown[] = { "CloseButton", "QAbstractSpinBox", "QColorDialog", "QComboBox",
            "QDialog", "QDialogButtonBox", "QDirModel", "QErrorMessage", "QFileDialog", "QFileSystemModel",
            "QFontDialog", "QGnomeTheme", "QInputDialog", "QLineEdit", "QMessageBox", "QPlatformTheme",
            "QProgressDialog", "QScrollBar", "QTabBar", "QUnicodeControlCharacterMenu", "QWhatsThisAction",
            "QWidgetTextControl", "QWizard" };
        for (const char *name : shown) {
            if (context && std::strcmp(context, name) == 0)
                return QTranslator::translate(context, source, disambiguation, n);
        }
        return QString();
    }
};

QString _qt_translations_path()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
    return QLibraryInfo::path(QLibraryInfo::TranslationsPath);
#else
    return QLibraryInfo::location(QLibraryInfo::TranslationsPath);
#endif
}

} // namespace

Translations::Translations(QObject *parent)
    : QObject(parent)
{
}

Translations::~Translations()
{
    // A QTranslator leaves the application when it is destroyed; said here so that the order is plain.
    _station.reset();
    _qt.reset();
}

QStringList Translations::places()
{
    QStringList places;
    if (QCoreApplication::instance())
        places << QCoreApplication::applicationDirPath() + QStringLiteral("/translations");
    // Tests and benchmarks run from their own folders of the build.
    places << QStringLiteral(GS_TRANSLATIONS_BUILD_DIR);
    return places;
}

bool Translations::apply(bool english)
{
    if (_applied && english == _english)
        return _found;
    _applied = true;
    _english = english;
    _station.reset();
    _qt.reset();

    // Chinese is the language the texts are written in: nothing to find.
    _found = !english;
    if (english) {
        auto station = std::make_unique<QTranslator>();
        for (const QString &place : places()) {
            if (station->load(QStringLiteral("groundstation_en"), place)) {
                _found = true;
                break;
            }
        }
        if (_found) {
            QCoreApplication::installTranslator(station.get());
            _station = std::move(station);
        }
    }
    auto qt = std::make_unique<QtDialogTranslator>();
    if (qt->load(english ? QStringLiteral("qtbase_en") : QStringLiteral("qtbase_zh_CN"),
            _qt_translations_path())) {
        QCoreApplication::installTranslator(qt.get());
        _qt = std::move(qt);
    }
    return _found;
}

} // namespace language
