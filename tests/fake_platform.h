#pragma once

// A platform that records what the program asks of it, for tests of the
// macOS and Windows branches on any machine.
#include "mirvane_app/platform/platform.h"

#include <QStringList>

namespace mirvane_app::testing {

class FakePlatform final : public platform::Platform {
public:
    explicit FakePlatform(QString os = QStringLiteral("linux")) : os(std::move(os))
    {
        platform::set_for_testing(this);
    }
    ~FakePlatform() override { platform::set_for_testing(nullptr); }
    FakePlatform(const FakePlatform&) = delete;
    FakePlatform& operator=(const FakePlatform&) = delete;

    QString os;
    bool fail = false;     // every AppKit and Windows call throws Unavailable
    QStringList calls;     // one line per call, e.g. "beep", "toast|MirvaneApp|title|message"
    QList<int> exits;

    QString os_name() const override { return os; }
    void set_activation_policy(platform::ActivationPolicy policy) override
    {
        record(policy == platform::ActivationPolicy::accessory ? QStringLiteral("policy|accessory")
                                                               : QStringLiteral("policy|regular"));
    }
    void activate_ignoring_other_apps() override { record(QStringLiteral("activate")); }
    void show_toast(const QString& app_id, const QString& title, const QString& message) override
    {
        record(QStringList{QStringLiteral("toast"), app_id, title, message}.join(QLatin1Char('|')));
    }
    void message_beep() override { record(QStringLiteral("beep")); }
    // Ending the process exists everywhere, so `fail` leaves it alone.
    void exit_now(int status) override
    {
        exits.append(status);
        calls.append(QStringLiteral("exit|%1").arg(status));
    }

private:
    void record(const QString& call)
    {
        calls.append(call);
        if (fail)
            throw platform::Unavailable("unavailable in this test");
    }
};

}  // namespace mirvane_app::testing
