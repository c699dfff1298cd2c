#pragma once

#include "mirvane_app/timer_engine.h"

#include <QDialog>
#include <QString>

#include <array>
#include <utility>

class QComboBox;
class QFormLayout;
class QLabel;
class QPushButton;
class QShowEvent;
class QSpinBox;

namespace mirvane_app {

// The offered interface languages in menu order: code and Chinese display
// name, which is shown through _().
inline const std::array<std::pair<QString, QString>, 6> _LANGUAGES = {{
    {QStringLiteral("zh"), QStringLiteral("中文")},
    {QStringLiteral("en"), QStringLiteral("英文")},
    {QStringLiteral("ja"), QStringLiteral("日语")},
    {QStringLiteral("ru"), QStringLiteral("俄语")},
    {QStringLiteral("fr"), QStringLiteral("法语")},
    {QStringLiteral("de"), QStringLiteral("德语")},
}};

// The dialog that edits the timer's lengths, the long-break frequency and the
// interface language. It keeps no state of its own: every show reloads the
// controls from the engine and the translator, and only a save reaches the
// engine and "config.json".
class SettingsWindow : public QDialog {
    Q_OBJECT

public:
    explicit SettingsWindow(TimerEngine& engine, QWidget* parent = nullptr);

    // Sets every text again in the translator's current language; the values
    // in the controls stay as they are, saved or not.
    void retranslate_ui();

    // Internal steps, open to tests.
    void _sync_from_engine();
    QString _current_language() const;
    QSpinBox* _make_spinbox();
    QSpinBox* _make_every_spinbox();

    // The four spin boxes as a validated TimerConfig; throws
    // TimerConfig::validate's std::invalid_argument.
    TimerConfig _values_to_timer_config() const;
    // Puts the default lengths into the spin boxes; the language stays.
    void _on_restore_default();
    // Stores, applies and, on a new language, switches the translator, then
    // accepts the dialog. Catches nothing: a failing step ends the save there
    // with the earlier steps done and the dialog left open.
    void _on_save();

    TimerEngine& _engine;
    QLabel* _hint = nullptr;
    QFormLayout* _form = nullptr;
    QSpinBox* _spin_focus = nullptr;
    QSpinBox* _spin_short = nullptr;
    QSpinBox* _spin_long = nullptr;
    QSpinBox* _spin_long_every = nullptr;
    // The labels the form made for its rows; each may be null.
    QLabel* _lbl_focus = nullptr;
    QLabel* _lbl_short = nullptr;
    QLabel* _lbl_long = nullptr;
    QLabel* _lbl_long_every = nullptr;
    QComboBox* _combo_lang = nullptr;
    QLabel* _lbl_lang = nullptr;
    QPushButton* _btn_default = nullptr;
    QPushButton* _btn_cancel = nullptr;
    QPushButton* _btn_save = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void _fill_languages();
    // Shows the failure of a slot or event handler, already reported on
    // standard error, in a box filled from the template's {error}.
    void _show_failure(const QString& error, const QString& message_template) noexcept;
};

}  // namespace mirvane_app
