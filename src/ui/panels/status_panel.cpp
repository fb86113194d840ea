/*
 * Builds the status bar's labels in a fixed order: the link state and the refusal notice on the
 * left, where temporary messages can cover them, then a separator and the permanent labels on the
 * right, most of them hidden until the window fills them.
 */
#include "ui/panels/status_panel.h"

#include "ui/style.h"

#include <QLabel>

StatusPanel::StatusPanel(QWidget *parent)
    : QStatusBar(parent)
{
    _status = new QLabel(this);
    addWidget(_status);
    _refusal = new QLabel(this);
    _refusal->setStyleSheet(QStringLiteral("color: %1; font-weight: bold;").arg(style::color::orange));
    _refusal->setVisible(false);
    addWidget(_refusal);
    // A fixed bar glyph that separates the left-hand labels from the permanent ones; it is never
    // translated or hidden.
    addPermanentWidget(new QLabel(QStringLiteral("│"), this));
    _data = new QLabel(this);
    addPermanentWidget(_data);
    _record = new QLabel(this);
    _record->setVisible(false);
    addPermanentWidget(_record);
    _remote = new QLabel(this);
    _remote->setVisible(false);
    addPermanentWidget(_remote);
    _sharing = new QLabel(this);
    _sharing->setVisible(false);
    addPermanentWidget(_sharing);
    _pilot = new QLabel(this);
    _pilot->setVisible(false);
    addPermanentWidget(_pilot);
    _gamepad = new QLabel(this);
    _gamepad->setVisible(false);
    addPermanentWidget(_gamepad);
}
