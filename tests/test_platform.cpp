#include "fake_platform.h"
#include "mirvane_app/platform/platform.h"

#include <QRegularExpression>
#include <QSysInfo>
#include <QtTest>

namespace platform = mirvane_app::platform;
using mirvane_app::testing::FakePlatform;

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void init() { QTest::failOnWarning(QRegularExpression(QStringLiteral(".*"))); }

    // Callers compare the name with "darwin" and "windows" and take their
    // fallback paths on any error, so a system without AppKit or the Windows
    // shell must name itself and refuse those calls, never ignore them.
    void system_platform_names_itself_and_refuses_foreign_calls()
    {
        platform::Platform& system = platform::current();
#if defined(Q_OS_MACOS)
        QCOMPARE(system.os_name(), QStringLiteral("darwin"));
#elif defined(Q_OS_WIN)
        QCOMPARE(system.os_name(), QStringLiteral("windows"));
#else
        QCOMPARE(system.os_name(), QSysInfo::kernelType().toLower());
#endif
#if !defined(Q_OS_MACOS) && !defined(Q_OS_WIN)
        QVERIFY_THROWS_EXCEPTION(platform::Unavailable,
                                 system.set_activation_policy(platform::ActivationPolicy::accessory));
        QVERIFY_THROWS_EXCEPTION(platform::Unavailable, system.activate_ignoring_other_apps());
        QVERIFY_THROWS_EXCEPTION(platform::Unavailable, system.message_beep());
#endif
#if !defined(Q_OS_WIN)
        QVERIFY_THROWS_EXCEPTION(platform::Unavailable, system.show_toast("MirvaneApp", "title", "message"));
#endif
    }

    void fake_replaces_the_system_platform_while_it_lives()
    {
        platform::Platform* system = &platform::current();
        {
            FakePlatform fake(QStringLiteral("darwin"));
            QCOMPARE(&platform::current(), &fake);
            QCOMPARE(platform::current().os_name(), QStringLiteral("darwin"));
        }
        QCOMPARE(&platform::current(), system);
    }
};

QTEST_GUILESS_MAIN(TestPlatform)
#include "test_platform.moc"
