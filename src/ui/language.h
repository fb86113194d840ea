// The interface language: the texts as written (Simplified Chinese), English, or whichever of the two the
// system's language asks for. Only what the operator reads changes; the log, the flight record, the
// settings, the spoken keywords and the command bytes are the same in every language.
#pragma once

#include <QLocale>
#include <QObject>
#include <QString>

#include <memory>

class QTranslator;

namespace language {

enum class Choice
{
    chinese,
    english,
    system,
};

// The setting `ui.language`: "zh_CN", "en" or "system"; anything else is Chinese, as before there was a
// choice.
Choice from_setting(const QString &setting);
QString setting_of(Choice choice);
// Whether a choice shows English: "system" does when the system's language is English, and shows Chinese
// for any other language.
bool shows_english(Choice choice, const QLocale &system);

// Installs the translators of one language into the application: the station's own (none for Chinese, the
// language the texts are written in) and Qt's, for Qt's own dialogs and boxes. Each change reaches every
// widget as a QEvent::LanguageChange. The translators leave the application with this object.
class Translations : public QObject
{
    Q_OBJECT

public:
    explicit Translations(QObject *parent = nullptr);
    ~Translations() override;

    // Installs the translators of English or Chinese; nothing when that language is already installed.
    // False when the station's English texts were not found: the texts then stay Chinese.
    bool apply(bool english);
    bool english() const { return _english; }
    // Where the station's translation files are looked for, in order.
    static QStringList places();

private:
    bool _english = false;
    bool _applied = false;
    bool _found = true;
    std::unique_ptr<QTranslator> _station;
    std::unique_ptr<QTranslator> _qt;
};

} // namespace language
