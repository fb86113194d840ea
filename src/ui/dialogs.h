// Modal message boxes of the window and its pages. Tests install a recorder so that a box never blocks;
// production shows the real modal QMessageBox.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace dialogs {

struct Shown
{
    QString kind; // "warning", "critical" or "information"
    QString title;
    QString text;
};

// While a recorder is set, boxes are handed to it instead of being shown. Pass nullptr to show again.
void set_recorder(std::function<void(const Shown &)> recorder);

// While set, the file dialogs are not shown: the answerer gets the title, proposed name (or start folder)
// and filter and returns the chosen path (empty for a cancelled dialog). Pass nullptr to show them again.
void set_file_answerer(std::function<QString(const QString &, const QString &, const QString &)> answerer);

// The chosen path, or empty when the operator cancels.
QString folder_name(QWidget *parent, const QString &title, const QString &folder);
QString save_file_name(QWidget *parent, const QString &title, const QString &proposed, const QString &filter);
QString open_file_name(QWidget *parent, const QString &title, const QString &folder, const QString &filter);

// While set, questions are not shown: the answerer gets each (kind "question") and says yes or no. Pass
// nullptr to show them again.
void set_question_answerer(std::function<bool(const Shown &)> answerer);
// Asks yes or no, no being the default; true for yes.
bool question(QWidget *parent, const QString &title, const QString &text);

void warning(QWidget *parent, const QString &title, const QString &text);
void critical(QWidget *parent, const QString &title, const QString &text);
void information(QWidget *parent, const QString &title, const QString &text);

} // namespace dialogs
