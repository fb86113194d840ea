// Flying by keys: real key events on the shown main window, against a real pseudo-terminal peer.
#include "core/station/ground_station.h"
#include "ui/dialogs.h"
#include "ui/keyboard_flight.h"
#include "ui/main_window.h"
#include "ui/pages/home_page.h"
#include "ui/pages/pic_page.h"
#include "ui/panels/data_log_panel.h"
#include "ui/panels/status_panel.h"
#include "ui/panels/video_panel.h"
#include "ui/style.h"
#include "ui/widgets/control_disc.h"
#include "ui/widgets/focus_ring.h"

#include "peer_events.h"
#include "pty_peer.h"
#include "run_within.h"
#include "station.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTextEdit>
#include <QtTest>

namespace {

// A window shown and active, connected to the peer, its first command through.
void fly(Station &s, PtyPeer &peer)
{
    sent_by(*s.window->station().flight_link);
    s.window->show();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(peer.device());
    s.window->toggle_serial_connection();
    QTRY_VERIFY(s.window->station().flight_link->can_send());
}

// Keys go where the system sends them: to the widget with the keyboard focus.
QWidget *target(Station &s)
{
    QWidget *focus = QApplication::focusWidget();
    return focus ? focus : s.window.get();
}

void press(Station &s, Qt::Key key)
{
    QTest::keyPress(target(s), key);
}

void release(Station &s, Qt::Key key)
{
    QTest::keyRelease(target(s), key);
}

} // namespace

class TestKeyboardFlight : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QDir().mkpath(QCoreApplication::applicationDirPath() + "/model")); }
    void each_key_sends_its_command_data();
    void each_key_sends_its_command();
    void two_keys_fly_diagonally();
    void space_is_an_emergency_stop_even_on_a_focused_button();
    void each_control_keeps_only_its_own_keys_data();
    void each_control_keeps_only_its_own_keys();
    void space_on_a_tab_focused_button_presses_it_while_no_link_takes_commands();
    void takeoff_and_landing_need_a_half_second_hold();
    void a_held_key_repeats_and_release_stops_it();
    void typing_in_a_text_field_flies_nothing();
    void a_key_without_a_link_says_so_in_the_status_bar();
    void the_disc_and_buttons_show_what_is_driven();
    void losing_the_keyboard_lets_go_of_every_key();
    void the_key_help_lists_the_settings_keys();
    void tab_reaches_every_control_with_a_ring_around_it();
};

void TestKeyboardFlight::each_key_sends_its_command_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("line");
    QTest::newRow("W") << int(Qt::Key_W) << QByteArray("A") << "向前";
    QTest::newRow("Up") << int(Qt::Key_Up) << QByteArray("A") << "向前";
    QTest::newRow("S") << int(Qt::Key_S) << QByteArray("E") << "向后";
    QTest::newRow("Down") << int(Qt::Key_Down) << QByteArray("E") << "向后";
    QTest::newRow("A") << int(Qt::Key_A) << QByteArray("G") << "向左";
    QTest::newRow("Left") << int(Qt::Key_Left) << QByteArray("G") << "向左";
    QTest::newRow("D") << int(Qt::Key_D) << QByteArray("C") << "向右";
    QTest::newRow("Right") << int(Qt::Key_Right) << QByteArray("C") << "向右";
    QTest::newRow("R") << int(Qt::Key_R) << QByteArray("\x18") << "上升";
    QTest::newRow("PageUp") << int(Qt::Key_PageUp) << QByteArray("\x18") << "上升";
    QTest::newRow("F") << int(Qt::Key_F) << QByteArray("\x19") << "下降";
    QTest::newRow("PageDown") << int(Qt::Key_PageDown) << QByteArray("\x19") << "下降";
}

void TestKeyboardFlight::each_key_sends_its_command()
{
    QFETCH(int, key);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, line);
    PtyPeer peer;
    Station s;
    fly(s, peer);
    // With the focus on a button, the arrows would move it and Space would press it.
    s.window->home_page()->takeoff_btn->setFocus();
    press(s, Qt::Key(key));
    QCOMPARE(read_running(peer, bytes.size()), bytes);
    release(s, Qt::Key(key));
    const QByteArray rest = settle_running(peer, *s.window->station().flight_link);
    QVERIFY2(rest.isEmpty(), rest.toHex().constData());
    const bool altitude
        = key == Qt::Key_R || key == Qt::Key_PageUp || key == Qt::Key_F || key == Qt::Key_PageDown;
    const QString info
        = (altitude ? QStringLiteral("INFO - 发送高度指令: ") : QStringLiteral("INFO - 发送方向指令: "))
        + line;
    QVERIFY2(s.log_lines().contains(info), qPrintable(info));
    QTRY_VERIFY(s.window->data_log()->log_text()->toPlainText().contains(QStringLiteral("[指令] ") + line));
    QVERIFY(s.boxes.isEmpty());
}

void TestKeyboardFlight::two_keys_fly_diagonally()
{
    PtyPeer peer;
    Station s;
    fly(s, peer);
    const struct
    {
        Qt::Key first, second;
        QByteArray alone, together;
    } cases[] = {
        { Qt::Key_W, Qt::Key_D, "A", "B" },
        { Qt::Key_S, Qt::Key_D, "E", "D" },
        { Qt::Key_Down, Qt::Key_Left, "E", "F" },
        { Qt::Key_Up, Qt::Key_A, "A", "H" },
    };
    for (const auto &c : cases) {
        press(s, c.first);
        QCOMPARE(read_running(peer, 1), c.alone);
        press(s, c.second);
        // The diagonal follows at once; a repeat of the single key may come first.
        const QByteArray got = read_running(peer, 3);
        QVERIFY2(got.contains(c.together), got.constData());
        release(s, c.first);
        release(s, c.second);
        QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    }
    // Opposite keys cancel: W then S stops the forward move.
    press(s, Qt::Key_W);
    QCOMPARE(read_running(peer, 1), QByteArray("A"));
    press(s, Qt::Key_S);
    QVERIFY(!settle_running(peer, *s.window->station().flight_link).contains('E'));
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    release(s, Qt::Key_S);
    release(s, Qt::Key_W);
}

void TestKeyboardFlight::space_is_an_emergency_stop_even_on_a_focused_button()
{
    PtyPeer peer;
    Station s;
    fly(s, peer);
    s.window->home_page()->takeoff_btn->setFocus();
    QCOMPARE(QApplication::focusWidget(), s.window->home_page()->takeoff_btn);
    QTest::keyClick(target(s), Qt::Key_Space);
    QCOMPARE(read_running(peer, 9), QByteArray("{M:0}\\r\\n"));
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    QVERIFY(s.log_lines().contains(QStringLiteral("INFO - 发送紧急停止指令")));

    // A take-off being held is dropped by the stop, and stays dropped while T is held.
    QVERIFY(run_within(
        FlightInput::hold_ms,
        [&] {
            press(s, Qt::Key_T);
            QTest::qWait(100);
            QTest::keyClick(target(s), Qt::Key_Space);
        },
        [&] {
            release(s, Qt::Key_T);
            settle_running(peer, *s.window->station().flight_link);
        }));
    QCOMPARE(read_running(peer, 9), QByteArray("{M:0}\\r\\n"));
    QTest::qWait(FlightInput::hold_ms + 200);
    release(s, Qt::Key_T);
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    QVERIFY(!s.log_lines().contains(QStringLiteral("INFO - 发送起飞指令")));
}

namespace {

// Where the focus goes in each row, as the operator would put it there.
QWidget *focus_control(Station &s, const QString &control)
{
    MainWindow &w = *s.window;
    if (control == QLatin1String("text field"))
        return w.home_page()->send_text;
    if (control == QLatin1String("button"))
        return w.home_page()->connect_btn;
    if (control == QLatin1String("navigation"))
        return w.findChild<QListWidget *>("navigation");
    if (control == QLatin1String("combo box"))
        return w.video_panel()->type_combo();
    return nullptr;
}

} // namespace

void TestKeyboardFlight::each_control_keeps_only_its_own_keys_data()
{
    QTest::addColumn<QString>("control");
    // What W, Down, R, PageUp and Space send in turn while the control has the focus; then Escape, then W.
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QByteArray>("after_escape");
    const QByteArray stop("{M:0}\\r\\n");
    QTest::newRow("text field: types everything")
        << "text field" << QList<QByteArray> { "", "", "", "", "" } << QByteArray("A");
    QTest::newRow("button: keeps Space, which stops")
        << "button" << QList<QByteArray> { "A", "E", "\x18", "\x18", stop } << QByteArray("A");
    QTest::newRow("navigation: keeps its arrows")
        << "navigation" << QList<QByteArray> { "A", "", "\x18", "\x18", stop } << QByteArray("A");
    QTest::newRow("combo box: keeps its arrows")
        << "combo box" << QList<QByteArray> { "A", "", "\x18", "\x18", stop } << QByteArray("A");
    QTest::newRow("after a click on a disc")
        << "disc" << QList<QByteArray> { "A", "E", "\x18", "\x18", stop } << QByteArray("A");
    QTest::newRow("after a click on the navigation")
        << "navigation clicked" << QList<QByteArray> { "A", "E", "\x18", "\x18", stop } << QByteArray("A");
}

// Real key events go where the system sends them (the focused widget); the bytes are the peer's.
void TestKeyboardFlight::each_control_keeps_only_its_own_keys()
{
    QFETCH(QString, control);
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QByteArray, after_escape);
    PtyPeer peer;
    Station s;
    fly(s, peer);
    MainWindow &w = *s.window;
    FlightLink &link = *w.station().flight_link;
    if (QWidget *widget = focus_control(s, control)) {
        // Tab from the one before it, as the keyboard alone reaches it.
        QWidget *before = widget->previousInFocusChain();
        while (!(before->focusPolicy() & Qt::TabFocus) || !before->isVisible())
            before = before->previousInFocusChain();
        before->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(target(s), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), widget);
    } else if (control == QLatin1String("disc")) {
        ControlDisc *disc = w.home_page()->direction_disc;
        const QPoint up(disc->width() / 2, disc->height() / 5);
        QCOMPARE(
            ControlDisc::_region_at(QStringLiteral("direction"), up, disc->size()), QStringLiteral("up"));
        QTest::mouseClick(disc, Qt::LeftButton, Qt::NoModifier, up);
        QCOMPARE(read_running(peer, 1), QByteArray("A"));
    } else {
        QListWidget *nav = w.findChild<QListWidget *>("navigation");
        QTest::mouseClick(
            nav->viewport(), Qt::LeftButton, Qt::NoModifier, nav->visualItemRect(nav->item(1)).center());
        QCOMPARE(w.findChild<QStackedWidget *>("pages")->currentIndex(), 1);
        QVERIFY(QApplication::focusWidget() != nav);
    }
    QVERIFY(settle_running(peer, link).isEmpty());
    QWidget *focused = QApplication::focusWidget();
    const int page = w.findChild<QStackedWidget *>("pages")->currentIndex();
    const int choice = w.video_panel()->type_combo()->currentIndex();

    const Qt::Key keys[] = { Qt::Key_W, Qt::Key_Down, Qt::Key_R, Qt::Key_PageUp, Qt::Key_Space };
    for (int i = 0; i < 5; ++i) {
        const SentBytes &queued = sent_by(link);
        const qint64 before = queued.bytes.size();
        press(s, keys[i]);
        release(s, keys[i]);
        const QByteArray got = read_running(peer, int(queued.bytes.size() - before), 10000);
        QVERIFY(settle_running(peer, link).isEmpty());
        QVERIFY2(got == sent[i],
            qPrintable(QStringLiteral("key %1: %2").arg(i).arg(QString::fromLatin1(got.toHex()))));
        QCOMPARE(QApplication::focusWidget(), focused);
    }
    // The arrows that stayed with the control did its own work; the stop did not press the button.
    QCOMPARE(w.findChild<QStackedWidget *>("pages")->currentIndex(),
        control == QLatin1String("navigation") ? page + 1 : page);
    QCOMPARE(w.video_panel()->type_combo()->currentIndex(),
        control == QLatin1String("combo box") ? choice + 1 : choice);
    QVERIFY(link.can_send());
    if (control == QLatin1String("text field")) {
        // Typed where the cursor was: the arrows and Page Up moved it.
        QString typed = w.home_page()->send_text->toPlainText();
        std::sort(typed.begin(), typed.end());
        QCOMPARE(typed, QStringLiteral(" rw"));
    }

    // Escape leaves a text field and does nothing harmful anywhere else.
    QTest::keyClick(target(s), Qt::Key_Escape);
    if (control == QLatin1String("text field"))
        QVERIFY(QApplication::focusWidget() != w.home_page()->send_text);
    QVERIFY(settle_running(peer, link).isEmpty());
    QVERIFY(link.can_send());
    press(s, Qt::Key_W);
    release(s, Qt::Key_W);
    QCOMPARE(read_running(peer, after_escape.size()), after_escape);
    QVERIFY(settle_running(peer, link).isEmpty());
    QVERIFY(s.boxes.isEmpty());
}

void TestKeyboardFlight::space_on_a_tab_focused_button_presses_it_while_no_link_takes_commands()
{
    PtyPeer peer;
    Station s;
    s.window->show();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    s.window->home_page()->port_combo->clear();
    s.window->home_page()->port_combo->setEditText(peer.device());
    QPushButton *connect = s.window->home_page()->connect_btn;
    connect->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target(s), Qt::Key_Space);
    // The button was pressed: the link opens; no warning about a missing link.
    QTRY_VERIFY(s.window->station().flight_link->can_send());
    QVERIFY(s.boxes.isEmpty());

    // Tab from the free-data box leaves it, so the keyboard alone reaches the stop.
    QTextEdit *send = s.window->home_page()->send_text;
    send->setFocus(Qt::MouseFocusReason);
    QTest::keyClick(send, Qt::Key_Space);
    QCOMPARE(send->toPlainText(), QStringLiteral(" "));
    QTest::keyClick(send, Qt::Key_Tab);
    QVERIFY(QApplication::focusWidget() != send);
    QCOMPARE(send->toPlainText(), QStringLiteral(" "));
    QTest::keyClick(target(s), Qt::Key_Space);
    QCOMPARE(read_running(peer, 9), QByteArray("{M:0}\\r\\n"));
}

void TestKeyboardFlight::takeoff_and_landing_need_a_half_second_hold()
{
    PtyPeer peer;
    Station s;
    fly(s, peer);
    for (const auto &[key, bytes] : { std::pair { Qt::Key_T, QByteArray("{M:1}\\r\\n") },
             std::pair { Qt::Key_L, QByteArray("{M:2}\\r\\n") } }) {
        // A tap is nothing.
        QVERIFY(run_within(
            FlightInput::hold_ms,
            [&] {
                press(s, key);
                QTest::qWait(150);
                release(s, key);
            },
            [&] { settle_running(peer, *s.window->station().flight_link); }));
        QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
        // Held: once, after half a second.
        QElapsedTimer held;
        held.start();
        press(s, key);
        QCOMPARE(read_running(peer, 9), bytes);
        QVERIFY2(held.elapsed() >= FlightInput::hold_ms - 5, qPrintable(QString::number(held.elapsed())));
        QTest::qWait(FlightInput::hold_ms + 200);
        release(s, key);
        QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    }
}

void TestKeyboardFlight::a_held_key_repeats_and_release_stops_it()
{
    PtyPeer peer;
    Station s(R"({"input": {"repeat_per_second": 20}})");
    fly(s, peer);
    press(s, Qt::Key_D);
    // The system's own key repeats while held change nothing.
    for (int i = 0; i < 5; ++i)
        QTest::keyPress(target(s), Qt::Key_D, Qt::NoModifier, -1);
    QCOMPARE(read_running(peer, 12), QByteArray(12, 'C'));
    release(s, Qt::Key_D);
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
}

void TestKeyboardFlight::typing_in_a_text_field_flies_nothing()
{
    PtyPeer peer;
    Station s;
    fly(s, peer);
    MainWindow &w = *s.window;
    QWidget *fields[] = { w.home_page()->send_text, w.home_page()->port_combo,
        w.video_panel()->password_edit(), w.video_panel()->ip_edit() };
    for (QWidget *field : fields) {
        field->setFocus();
        QCOMPARE(QApplication::focusWidget() == field || QApplication::focusWidget()->parentWidget() == field,
            true);
        QTest::keyClicks(target(s), QStringLiteral("wasd tl"));
        QTest::keyClick(target(s), Qt::Key_Space);
        QTest::keyPress(target(s), Qt::Key_T);
        QTest::qWait(FlightInput::hold_ms + 200);
        QTest::keyRelease(target(s), Qt::Key_T);
    }
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
    QCOMPARE(w.home_page()->send_text->toPlainText(), QStringLiteral("wasd tl t"));
    QCOMPARE(w.video_panel()->password_edit()->text(), QStringLiteral("wasd tl t"));
    // Out of the text field the same keys fly again.
    w.home_page()->landing_btn->setFocus();
    press(s, Qt::Key_W);
    QCOMPARE(read_running(peer, 1), QByteArray("A"));
    release(s, Qt::Key_W);
}

void TestKeyboardFlight::a_key_without_a_link_says_so_in_the_status_bar()
{
    Station s(R"({"input": {"repeat_per_second": 20}})");
    s.window->show();
    QVERIFY(QTest::qWaitForWindowActive(s.window.get()));
    QLabel *note = s.window->status_panel()->refusal_label();
    QVERIFY(!note->isVisible());
    press(s, Qt::Key_W);
    QTest::qWait(400);
    release(s, Qt::Key_W);
    press(s, Qt::Key_T);
    QTest::qWait(FlightInput::hold_ms + 300);
    release(s, Qt::Key_T);
    // No box for any press: one note that stays while keys are pressed, and goes a while after.
    QVERIFY(s.boxes.isEmpty());
    QVERIFY(note->isVisible());
    QCOMPARE(note->text(), QStringLiteral("串口未连接，按键未发送"));
    QVERIFY(!s.log_lines().contains(QStringLiteral("INFO - 发送方向指令: 向前")));
    QTRY_VERIFY_WITH_TIMEOUT(!note->isVisible(), 15000);
    // A button says it in its box, as it always did.
    QTest::mouseClick(s.window->home_page()->takeoff_btn, Qt::LeftButton);
    QCOMPARE(s.boxes, QStringList { QStringLiteral("warning|警告|串口未连接") });
}

void TestKeyboardFlight::the_disc_and_buttons_show_what_is_driven()
{
    PtyPeer peer;
    Station s;
    fly(s, peer);
    HomePage &home = *s.window->home_page();
    press(s, Qt::Key_W);
    QCOMPARE(home.direction_disc->driven_region, QStringLiteral("up"));
    press(s, Qt::Key_D);
    QCOMPARE(home.direction_disc->driven_region, QString());
    QCOMPARE(home.diagonal_disc->driven_region, QStringLiteral("front_right"));
    press(s, Qt::Key_F);
    QCOMPARE(home.altitude_disc->driven_region, QStringLiteral("down"));
    press(s, Qt::Key_L);
    QVERIFY(home.landing_btn->property("driven").toBool());
    QVERIFY(!home.takeoff_btn->property("driven").toBool());
    for (Qt::Key key : { Qt::Key_W, Qt::Key_D, Qt::Key_F, Qt::Key_L })
        release(s, key);
    QCOMPARE(home.diagonal_disc->driven_region, QString());
    QCOMPARE(home.altitude_disc->driven_region, QString());
    QVERIFY(!home.landing_btn->property("driven").toBool());
    // The lit button looks as it does under the pointer.
    QVERIFY(home.landing_btn->styleSheet().contains(QStringLiteral("QPushButton[driven=\"true\"]")));
}

void TestKeyboardFlight::losing_the_keyboard_lets_go_of_every_key()
{
    PtyPeer peer;
    Station s(R"({"input": {"repeat_per_second": 20}})");
    fly(s, peer);
    press(s, Qt::Key_W);
    QCOMPARE(read_running(peer, 2), QByteArray("AA"));
    // Another window takes the keyboard; the release of W will go there, not here.
    QWidget other;
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_COMPARE(s.window->home_page()->direction_disc->driven_region, QString());
    QVERIFY(settle_running(peer, *s.window->station().flight_link).isEmpty());
}

void TestKeyboardFlight::the_key_help_lists_the_settings_keys()
{
    Station s(R"({"input": {"forward": "I"}})");
    QTest::mouseClick(s.window->home_page()->keys_help_btn, Qt::LeftButton);
    QCOMPARE(s.boxes.size(), 1);
    QVERIFY(s.boxes[0].startsWith(QStringLiteral("information|键盘操作|")));
    QVERIFY(s.boxes[0].contains(QStringLiteral("向前: I\n")));
    QVERIFY(s.boxes[0].contains(QStringLiteral("Back + Start 紧急停止")));
}

// The keyboard alone: Tab from nowhere goes round every control of the window in reading order (the title
// bar, the navigation, the page, the sidebar), each one ringed as it gets the focus, and a picture is chosen
// with Enter.
void TestKeyboardFlight::tab_reaches_every_control_with_a_ring_around_it()
{
    Station s;
    MainWindow &w = *s.window;
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    auto *ring = w.findChild<FocusRing *>();
    QVERIFY(ring);
    // At the start the focus rests on no control: every flight key flies.
    QVERIFY(KeyboardFlight::focus_kind(QApplication::focusWidget()) == KeyboardFlight::Focus::none);
    QVERIFY(!ring->target());

    QList<QWidget *> order;
    const QRgb orange = QColor(style::color::orange).rgb();
    while (order.size() < 60) {
        QTest::keyClick(target(s), Qt::Key_Tab);
        QWidget *focus = QApplication::focusWidget();
        if (!order.isEmpty() && focus == order.first())
            break;
        order << focus;
        // Ringed on the screen: the pixels just outside the control, on each side.
        QTest::qWait(20);
        QCOMPARE(ring->target(), focus);
        const QImage shot = w.screen()->grabWindow(w.winId()).toImage();
        // Inside the window where the control touches its edge.
        const QRect around
            = QRect(focus->mapTo(&w, QPoint(0, 0)), focus->size())
                  .adjusted(-FocusRing::width, -FocusRing::width, FocusRing::width, FocusRing::width)
                  .intersected(w.rect());
        const QPoint centre = around.center();
        for (const QPoint p : { QPoint(centre.x(), around.top()), QPoint(around.left(), centre.y()),
                 QPoint(centre.x(), around.bottom()), QPoint(around.right(), centre.y()) }) {
            QVERIFY2((shot.pixel(p) | 0xff000000) == orange,
                qPrintable(QStringLiteral("%1 at %2,%3")
                               .arg(QLatin1String(focus->metaObject()->className()))
                               .arg(p.x())
                               .arg(p.y())));
        }
    }
    HomePage &home = *w.home_page();
    const QList<QWidget *> expected { w.findChild<QComboBox *>("language"),
        w.findChild<QListWidget *>("navigation"), home.port_combo, home.connect_btn, home.refresh_btn,
        home.takeoff_btn, home.landing_btn, home.keys_help_btn, home.send_text, home.hex_checkbox,
        home.clear_btn, home.send_btn, w.video_panel()->type_combo(), w.video_panel()->ip_edit(),
        w.video_panel()->port_edit(), w.video_panel()->wifi_combo(), w.video_panel()->scan_button(),
        w.video_panel()->password_edit(), w.video_panel()->connect_button(), w.data_log()->log_checkbox() };
    int at = -1;
    for (QWidget *control : expected) {
        const int index = order.indexOf(control);
        QVERIFY2(index > at,
            qPrintable(QStringLiteral("%1 at %2 after %3").arg(control->objectName()).arg(index).arg(at)));
        at = index;
    }
    // Something laid over the focused control hides its ring; the ring comes back when it goes.
    home.send_btn->setFocus(Qt::TabFocusReason);
    QCOMPARE(ring->target(), home.send_btn);
    QLabel cover(&w);
    cover.setAutoFillBackground(true);
    cover.setGeometry(
        QRect(home.send_btn->mapTo(&w, QPoint(0, 0)), home.send_btn->size()).adjusted(-20, -20, 20, 20));
    cover.show();
    cover.raise();
    QVERIFY(!ring->target());
    cover.hide();
    QCOMPARE(ring->target(), home.send_btn);
    // After a click, a focus that Qt moves on by itself (the focused button turned off) shows no ring.
    QTest::mouseClick(home.clear_btn, Qt::LeftButton);
    QVERIFY(!ring->target());
    home.clear_btn->setFocus(Qt::MouseFocusReason);
    home.clear_btn->setEnabled(false);
    QVERIFY(QApplication::focusWidget() != home.clear_btn);
    QVERIFY(!ring->target());
    home.clear_btn->setEnabled(true);

    // Enter on the key help shows it.
    home.keys_help_btn->setFocus(Qt::TabFocusReason);
    QTest::keyClick(target(s), Qt::Key_Return);
    QTRY_COMPARE(s.boxes.size(), 1);
    QVERIFY(s.boxes[0].startsWith(QStringLiteral("information|键盘操作|")));

    // The picture page: its chooser is reached with Tab and opened with Enter or Space.
    w.findChild<QListWidget *>("navigation")->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 4; ++i)
        QTest::keyClick(target(s), Qt::Key_Down);
    QCOMPARE(w.findChild<QStackedWidget *>("pages")->currentWidget(), w.pic_page());
    int asked = 0;
    dialogs::set_file_answerer([&](const QString &, const QString &, const QString &) {
        ++asked;
        return QString();
    });
    for (const Qt::Key key : { Qt::Key_Return, Qt::Key_Space }) {
        w.findChild<QListWidget *>("navigation")->setFocus(Qt::TabFocusReason);
        while (QApplication::focusWidget() != w.pic_page()->original_image_label && order.size() < 200) {
            QTest::keyClick(target(s), Qt::Key_Tab);
            order << QApplication::focusWidget();
        }
        QCOMPARE(ring->target(), w.pic_page()->original_image_label);
        QTest::keyClick(target(s), key);
    }
    QCOMPARE(asked, 2);
}

QTEST_MAIN(TestKeyboardFlight)
#include "test_keyboard_flight.moc"
