/*
 * Sends every dialog through a replaceable hook: each function first asks its installed callback
 * and shows the real Qt dialog only when none is set. The three callbacks are function-local
 * statics, so each exists on first use and holds for the whole process. The message boxes share
 * one recorder, the three file dialogs share one answerer, and yes-or-no questions have their own
 * answerer.
 */
#include "ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace dialogs {
namespace {

std::function<void(const Shown &)> &_recorder()
{
    static std::function<void(const Shown &)> recorder;
    return recorder;
}

// True when the recorder took the box, so the caller skips the real one.
bool _recorded(const char *kind, const QString &title, const QString &text)
{
    if (!_recorder())
        return false;
    _recorder()({ QString::fromLatin1(kind), title, text });
    return true;
}

std::function<QString(const QString &, const QString &, const QString &)> &_answerer()
{
    static std::function<QString(const QString &, const QString &, const QString &)> answerer;
    return answerer;
}

std::function<bool(const Shown &)> &_question_answerer()
{
    static std::function<bool(const Shown &)> answerer;
    return answerer;
}

} // namespace

void set_file_answerer(std::function<QString(const QString &, const QString &, const QString &)> answerer)
{
    _answerer() = std::move(answerer);
}

QString save_file_name(QWidget *parent, const QString &title, const QString &proposed, const QString &filter)
{
    if (_answerer())
        return _answerer()(title, proposed, filter);
    return QFileDialog::getSaveFileName(parent, title, proposed, filter);
}

QString folder_name(QWidget *parent, const QString &title, const QString &folder)
{
    // The start folder goes where the proposed name goes, and the filter is empty, so a single
    // answerer serves all three file dialogs.
    if (_answerer())
        return _answerer()(title, folder, QString());
    return QFileDialog::getExistingDirectory(parent, title, folder);
}

QString open_file_name(QWidget *parent, const QString &title, const QString &folder, const QString &filter)
{
    if (_answerer())
        return _answerer()(title, folder, filter);
    return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

void set_recorder(std::function<void(const Shown &)> recorder)
{
    _recorder() = std::move(recorder);
}

void set_question_answerer(std::function<bool(const Shown &)> answerer)
{
    _question_answerer() = std::move(answerer);
}

bool question(QWidget *parent, const QString &title, const QString &text)
{
    // Questions never reach the recorder, so setting only a recorder does not stop a question from
    // blocking.
    if (_question_answerer())
        return _question_answerer()({ QStringLiteral("question"), title, text });
    // No is the default button, so pressing Enter without choosing answers false.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void warning(QWidget *parent, const QString &title, const QString &text)
{
    if (!_recorded("warning", title, text))
        QMessageBox::warning(parent, title, text);
}

void critical(QWidget *parent, const QString &title, const QString &text)
{
    if (!_recorded("critical", title, text))
        QMessageBox::critical(parent, title, text);
}

void information(QWidget *parent, const QString &title, const QString &text)
{
    if (!_recorded("information", title, text))
        QMessageBox::information(parent, title, text);
}

} // namespace dialogs
