#ifndef VYPACK_CONSOLE_H
#define VYPACK_CONSOLE_H

// The terminal side of the vypack program: names made safe to print, messages
// on stderr, the progress bar, Ctrl-C and the password prompt.

#include "vypack.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

namespace VypackTool {

/// @p name in the locale's encoding, with control characters written as
/// escapes (\n, \t, \033, ...) so that a name cannot move the cursor or
/// forge a line of output.
QByteArray printable(const QString &name);

/// Appends to standard output, which is buffered; flushOutput() says whether
/// everything reached it.
void writeOut(const QByteArray &bytes);
void writeOut(const char *data, qint64 size);
bool flushOutput();

/// "vypack: @p message" on stderr, the progress bar cleared first.
void printError(const QString &message);
/// A line on stderr as it is (clears the progress bar first), unless quiet.
void printNote(const QString &message);
void setQuiet(bool quiet);

/// Takes over the library's warnings (its log category "vypack"): they are
/// counted, for they tell of members skipped or read around damage, and
/// shown as "vypack: warning: ..." only with @p debug, which also turns the
/// library's debug messages on. QT_LOGGING_RULES still decides which are
/// made at all.
void installLibraryLog(bool debug);
/// Off (not counted) while the library reports the same through a call's
/// results.
void countLibraryWarnings(bool count);
int libraryWarnings();
/// The warnings of the threads that decode archives: counted always, shown with --debug.
int decodingWarnings();

/// Catches SIGINT and SIGTERM: the first sets the flag that every progress
/// handler answers with false, so the library cancels cleanly; a second ends
/// the process at once.
void installInterruptHandler();
bool interrupted();

/// A one-line bar on stderr with the amount done, the rate and the time
/// left, shown only when stderr is a terminal, after the work has taken a
/// second. Its handler also carries Ctrl-C to the library.
class ProgressBar
{
public:
    explicit ProgressBar(bool show);
    ~ProgressBar();
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    /// The total to show when the library reports none (-1), such as the size
    /// of the files being added.
    void setTotal(qint64 total) { m_knownTotal = total; }
    /// What is being done ("Extracting"), shown in front; a new label starts a new phase.
    void setLabel(const QString &label);
    /// Takes a report; false when the work is to stop.
    bool update(qint64 done, qint64 total, const QString &entry);
    /// A handler for the library that calls update().
    VypackProgressHandler handler();
    /// Erases the bar from the terminal (it comes back on the next update).
    void clear();

    /// The bar being shown, if any, so that messages can clear it first.
    static ProgressBar *active();

private:
    void draw(qint64 done, qint64 total, const QString &entry);

    bool m_show;
    bool m_drawn = false;
    QElapsedTimer m_clock;
    qint64 m_lastDrawMs = -1;
    qint64 m_knownTotal = -1;
    QString m_label;
    // The rate is taken from this point on; it moves when a new phase starts.
    qint64 m_baseDone = 0;
    qint64 m_baseMs = 0;
    qint64 m_lastDone = 0;
    qint64 m_lastTotal = -1;
};

/// Asks for a password on the terminal, without echo; empty when there is no
/// terminal or the user gave none.
QString askPassword(const QString &what);
/// Asks twice for the password to encrypt @p archive with, on the terminal and
/// without echo; empty, with @p why (empty after Ctrl-C), when standard input
/// is not a terminal, nothing was typed or the two answers differ.
QString askNewPassword(const QString &archive, QString *why);

/// Sizes as people read them: 512 B, 1.5 KiB, 23.0 MiB.
QString humanSize(qint64 bytes);

} // namespace VypackTool

#endif
