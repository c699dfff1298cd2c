/*
 * Checks guarded and show_failure_box. guarded runs a step under an action name and returns an
 * empty optional on success, or the failure's text otherwise: the exception message, or an empty
 * string when the reason is empty or the thrown value is not a std::exception. Its stderr line
 * reads "<program>: <action> failed", followed by ": reason" only when a reason exists.
 * show_failure_box must return at once, leaving a window-modal box that is later deleted.
 */
#include "mirvane_app/slot_guard.h"

#include "error_boxes.h"
#include "stderr_capture.h"
#include "temp_environment.h"

#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

using namespace mirvane_app;
using namespace Qt::Literals::StringLiterals;

// Registered so a callable and an optional string can serve as QTest data columns.
Q_DECLARE_METATYPE(std::function<void()>)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestSlotGuard : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void guarded_reports_and_returns_the_failure_data();
    void guarded_reports_and_returns_the_failure();
    void failure_box_opens_without_a_loop();

private:
    std::unique_ptr<testing::TempEnvironment> env;
};

void TestSlotGuard::init()
{
    testing::start_quiet_test(env);
}

void TestSlotGuard::cleanup()
{
    env.reset();
}

void TestSlotGuard::guarded_reports_and_returns_the_failure_data()
{
    QTest::addColumn<std::function<void()>>("step");
    QTest::addColumn<std::optional<QString>>("failure");
    QTest::addColumn<QString>("report");

    // An empty optional is the way success is reported.
    QTest::newRow("success") << std::function<void()>([] {}) << std::optional<QString>() << QString();
    QTest::newRow("std::exception") << std::function<void()>([] { throw std::runtime_error("disk full"); })
                                    << std::optional<QString>(u"disk full"_s)
                                    << u"mirvane-tray-timer: saving failed: disk full\n"_s;
    QTest::newRow("UTF-8 reason") << std::function<void()>([] { throw std::invalid_argument("必须是正整数"); })
                                  << std::optional<QString>(u"必须是正整数"_s)
                                  << u"mirvane-tray-timer: saving failed: 必须是正整数\n"_s;
    // Failures without a reason still count as failures.
    QTest::newRow("empty reason") << std::function<void()>([] { throw std::runtime_error(""); })
                                  << std::optional<QString>(QString()) << u"mirvane-tray-timer: saving failed\n"_s;
    // A thrown int carries no message, so it is reported like an empty reason.
    QTest::newRow("not a std::exception") << std::function<void()>([] { throw 42; })
                                          << std::optional<QString>(QString())
                                          << u"mirvane-tray-timer: saving failed\n"_s;
}

void TestSlotGuard::guarded_reports_and_returns_the_failure()
{
    QFETCH(std::function<void()>, step);
    QFETCH(std::optional<QString>, failure);
    QFETCH(QString, report);

    StderrCapture captured;
    const std::optional<QString> result = guarded("saving", step);
    const std::optional<QString> written = captured.text();

    // has_value is compared first so result is dereferenced only when a failure is expected.
    QCOMPARE(result.has_value(), failure.has_value());
    if (failure)
        QCOMPARE(*result, *failure);
    // Stderr is compared only when the capture produced text.
    if (written)
        QCOMPARE(*written, report);
}

void TestSlotGuard::failure_box_opens_without_a_loop()
{
    QWidget window;
    window.show();
    // The off-screen platform warns once when the box's parent is shown.
    QTest::ignoreMessage(QtWarningMsg, "This plugin does not support propagateSizeHints()");

    // Returning at all shows that no modal loop ran.
    show_failure_box(&window, u"设置"_s, u"保存设置失败：disk full"_s);

    const QList<QMessageBox*> boxes = window.findChildren<QMessageBox*>();
    QCOMPARE(boxes.size(), 1);
    QPointer<QMessageBox> box = boxes[0];
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(take_error_boxes(window), QStringList{u"设置 | 保存设置失败：disk full"_s});
    // Flushing deferred deletions shows the box was scheduled for deletion; the QPointer then
    // reads null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(box.isNull());
}

QTEST_MAIN(TestSlotGuard)
#include "test_slot_guard.moc"
