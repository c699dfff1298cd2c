#pragma once

#include <QHash>
#include <QString>

#include <memory>
#include <optional>

// Run-time translation of the interface. Every interface text is written as
// its Chinese source text and passed through _() where it is used; the
// catalog of the current language maps it to its translation.
//
// Catalogs are "<code>.json" files in the folder mirvane_app/i18n beside the
// running executable: one JSON object from source text to translated text.
// A language without a catalog shows the source texts.
namespace mirvane_app {

class Translator {
public:
    // Loads the catalog of `language`; throws when it exists but cannot be
    // read or parsed.
    explicit Translator(const QString& language);

    // The code this translator was built or last switched with, as given.
    const QString& language() const { return _language; }

    // The catalog's text for `key` (even an empty one), else `key` itself.
    QString get(const QString& key) const;

    // Makes a new translator for `language` the shared one; on failure the
    // shared one stays what it was.
    static void setup(const QString& language);

    // Re-initializes the shared translator in place, so every holder sees the
    // new language; the same as setup() while there is none. On failure the
    // shared translator keeps the new code with an empty catalog.
    static void switch_language(const QString& language);

    // The shared translator, created for "zh" when there is none yet.
    static std::shared_ptr<Translator> instance();

    static QString translate(const QString& key);

    // Reads the catalog of _language into _strings, replacing it whole.
    void _load();

private:
    void _init(const QString& language);

    QString _language;
    QHash<QString, QString> _strings;
};

// The name the shell and the settings window use for the translator.
using I18n = Translator;

// The current language's text for the source text `key`, or `key` itself.
QString _(const QString& key);

namespace detail {
// The folder the catalogs are read from: mirvane_app/i18n beside the real
// executable (symbolic links resolved), unless a test chose another.
QString catalog_dir();
// Reads catalogs from `dir` instead; nullopt restores the folder beside the executable.
void set_catalog_dir_for_testing(std::optional<QString> dir);
// Forgets the shared translator, as at process start.
void reset_translator_for_testing();
}  // namespace detail

}  // namespace mirvane_app
