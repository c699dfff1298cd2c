#include "mirvane_app/settings_window.h"

#include "mirvane_app/config_store.h"
#include "mirvane_app/i18n.h"
#include "mirvane_app/slot_guard.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

namespace mirvane_app {

namespace {

const QString title_text = QStringLiteral("设置");
const QString hint_text = QStringLiteral("修改后点击“保存”即可立即生效。");
const QString focus_label = QStringLiteral("集中精力（分钟）");
const QString short_label = QStringLiteral("短暂休息（分钟）");
const QString long_label = QStringLiteral("长休息（分钟）");
const QString long_every_label = QStringLiteral("长休息频率（每完成 n 次专注）");
const QString language_label = QStringLiteral("语言");
const QString default_text = QStringLiteral("恢复默认");
const QString cancel_text = QStringLiteral("取消");
const QString save_text = QStringLiteral("保存");

QLabel* label_of(QFormLayout* form, QWidget* field)
{
    return qobject_cast<QLabel*>(form->labelForField(field));
}

}  // namespace

SettingsWindow::SettingsWindow(TimerEngine& engine, QWidget* parent) : QDialog(parent), _engine(engine)
{
    setWindowTitle(_(title_text));
    setMinimumWidth(420);

    _hint = new QLabel(_(hint_text));
    _hint->setWordWrap(true);
    _hint->setTextInteractionFlags(Qt::NoTextInteraction);

    _form = new QFormLayout();
    _form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    _spin_focus = _make_spinbox();
    _spin_short = _make_spinbox();
    _spin_long = _make_spinbox();
    _spin_long_every = _make_every_spinbox();

    _form->addRow(_(focus_label), _spin_focus);
    _lbl_focus = label_of(_form, _spin_focus);
    _form->addRow(_(short_label), _spin_short);
    _lbl_short = label_of(_form, _spin_short);
    _form->addRow(_(long_label), _spin_long);
    _lbl_long = label_of(_form, _spin_long);
    _form->addRow(_(long_every_label), _spin_long_every);
    _lbl_long_every = label_of(_form, _spin_long_every);

    _combo_lang = new QComboBox();
    _fill_languages();
    _form->addRow(_(language_label), _combo_lang);
    _lbl_lang = label_of(_form, _combo_lang);

    _btn_default = new QPushButton(_(default_text));
    _btn_cancel = new QPushButton(_(cancel_text));
    _btn_save = new QPushButton(_(save_text));
    _btn_save->setDefault(true);

    connect(_btn_default, &QPushButton::clicked, this,
            [this] { guarded("restoring the default settings", [this] { _on_restore_default(); }); });
    connect(_btn_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(_btn_save, &QPushButton::clicked, this, [this] {
        if (const auto error = guarded("saving settings", [this] { _on_save(); }))
            _show_failure(*error, QStringLiteral("保存设置失败：{error}"));
    });

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(_btn_default);
    buttons->addStretch(1);
    buttons->addWidget(_btn_cancel);
    buttons->addWidget(_btn_save);

    auto* root = new QVBoxLayout(this);
    root->addWidget(_hint);
    root->addLayout(_form);
    root->addStretch(1);
    root->addLayout(buttons);

    _sync_from_engine();
}

void SettingsWindow::retranslate_ui()
{
    setWindowTitle(_(title_text));
    _hint->setText(_(hint_text));

    const std::pair<QLabel*, const QString*> labels[] = {
        {_lbl_focus, &focus_label},
        {_lbl_short, &short_label},
        {_lbl_long, &long_label},
        {_lbl_long_every, &long_every_label},
        {_lbl_lang, &language_label},
    };
    for (const auto& [label, text] : labels) {
        if (label)
            label->setText(_(*text));
    }

    _btn_default->setText(_(default_text));
    _btn_cancel->setText(_(cancel_text));
    _btn_save->setText(_(save_text));

    // Rebuilt rather than renamed, with its signals held back, so nothing
    // listening to the box takes the rebuild for a choice of the user's.
    const QString code = _current_language();
    const QSignalBlocker blocker(_combo_lang);
    _combo_lang->clear();
    _fill_languages();
    const int index = _combo_lang->findData(code);
    if (index >= 0)
        _combo_lang->setCurrentIndex(index);
}

void SettingsWindow::showEvent(QShowEvent* event)
{
    // Every opening starts from what is in force: edits that were never
    // saved are dropped. A window restored from the task bar sends a
    // spontaneous show while it stays open; its edits stay.
    if (!event->spontaneous()) {
        if (const auto error = guarded("reading the settings", [this] { _sync_from_engine(); }))
            _show_failure(*error, QStringLiteral("读取设置失败：{error}"));
    }
    QDialog::showEvent(event);
}

void SettingsWindow::_sync_from_engine()
{
    const TimerConfig config = _engine.config();
    _spin_focus->setValue(config.focus_minutes);
    _spin_short->setValue(config.short_break_minutes);
    _spin_long->setValue(config.long_break_minutes);
    _spin_long_every->setValue(config.long_break_every_focus);

    // A language outside the list (or spelt in other letter case) leaves the
    // selection where it was.
    const int index = _combo_lang->findData(I18n::instance()->language());
    if (index >= 0)
        _combo_lang->setCurrentIndex(index);
}

QString SettingsWindow::_current_language() const
{
    return _combo_lang->currentData().toString();
}

QSpinBox* SettingsWindow::_make_spinbox()
{
    auto* box = new QSpinBox(this);
    box->setRange(1, 240);
    box->setSingleStep(1);
    box->setAccelerated(true);
    return box;
}

QSpinBox* SettingsWindow::_make_every_spinbox()
{
    QSpinBox* box = _make_spinbox();
    box->setRange(1, 20);
    return box;
}

void SettingsWindow::_fill_languages()
{
    for (const auto& [code, name] : _LANGUAGES)
        _combo_lang->addItem(_(name), code);
}

TimerConfig SettingsWindow::_values_to_timer_config() const
{
    const TimerConfig config{
        .focus_minutes = _spin_focus->value(),
        .short_break_minutes = _spin_short->value(),
        .long_break_minutes = _spin_long->value(),
        .long_break_every_focus = _spin_long_every->value(),
    };
    config.validate();
    return config;
}

void SettingsWindow::_on_restore_default()
{
    const AppConfig defaults = default_config();
    _spin_focus->setValue(defaults.focus_minutes);
    _spin_short->setValue(defaults.short_break_minutes);
    _spin_long->setValue(defaults.long_break_minutes);
    _spin_long_every->setValue(defaults.long_break_every_focus);
}

void SettingsWindow::_on_save()
{
    const TimerConfig cfg = _values_to_timer_config();
    const QString new_lang = _current_language();
    // Written on every save, changed or not.
    save_config(AppConfig::from_timer_config(cfg, new_lang));
    _engine.update_config({
        .focus_minutes = cfg.focus_minutes,
        .short_break_minutes = cfg.short_break_minutes,
        .long_break_minutes = cfg.long_break_minutes,
        .long_break_every_focus = cfg.long_break_every_focus,
    });
    // Against the language in use now, not the one in the file or the one
    // selected when the dialog opened.
    const QString previous_lang = I18n::instance()->language();
    if (new_lang != previous_lang) {
        try {
            I18n::switch_language(new_lang);
        } catch (...) {
            // Left alone, the translator would keep the new code with no
            // catalog, and the next save would take the switch as done and
            // close as if it had worked.
            try {
                I18n::switch_language(previous_lang);
            } catch (...) {
            }
            throw;
        }
        // Its receivers (the tray, then the shell's re-translation of the
        // windows, this one included) all run before the dialog closes.
        emit _engine.language_changed(new_lang);
    }
    accept();
}

void SettingsWindow::_show_failure(const QString& error, const QString& message_template) noexcept
{
    // The box must not fail in turn: the report on standard error stands alone
    // when the translator itself is what broke.
    try {
        QString text = _(message_template);
        // An error without a reason still gets a word after the colon.
        text.replace(QStringLiteral("{error}"), error.isEmpty() ? QStringLiteral("unknown error") : error);
        show_failure_box(this, _(title_text), text);
    } catch (...) {
    }
}

}  // namespace mirvane_app
