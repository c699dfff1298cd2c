#include "mirvane_app/app.h"

#include <QtGlobal>

int main(int argc, char** argv)
{
    // Each warning reaches stderr as its bare text, one per line; a pattern
    // set in QT_MESSAGE_PATTERN still takes precedence over this one.
    qSetMessagePattern(QStringLiteral("%{message}"));
    return mirvane_app::run(argc, argv);
}
