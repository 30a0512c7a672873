// Printing for people: escaped names, messages, the progress bar, Ctrl-C and
// the password prompt.

#include "console.h"
#include "vypacktool.h"

#include <QFileInfo>
#include <QLoggingCategory>
#include <QTextCodec>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace VypackTool {

namespace {

volatile sig_atomic_t g_interrupts = 0;
bool g_quiet = false;
ProgressBar *g_activeBar = nullptr;
bool g_countLibraryWarnings = true;
bool g_debug = false;
int g_libraryWarnings = 0;
// Warnings of the thread that decodes a compressed archive, which may come
// at any moment of the main thread's work.
std::atomic<int> g_decodingWarnings { 0 };
QtMessageHandler g_previousHandler = nullptr;

void writeErr(const QByteArray &bytes);

void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type != QtWarningMsg || !context.category || strcmp(context.category, "vypack") != 0) {
        g_previousHandler(type, context, message);
        return;
    }
    // In the library's words, untranslated: for developers, not for everyone.
    const QString line = tr("warning: %1").arg(message);
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
        ++g_decodingWarnings;
        // The progress bar is the main thread's: a plain line, left for it to redraw.
        if (g_debug)
            writeErr("\nvypack: " + printable(line) + '\n');
        return;
    }
    if (g_countLibraryWarnings)
        ++g_libraryWarnings;
    if (g_debug)
        printError(line);
}

void onInterrupt(int signo)
{
    if (g_interrupts > 0) {
        // Asked twice: the user wants out now, whatever is left behind.
        signal(signo, SIG_DFL);
        raise(signo);
        return;
    }
    g_interrupts = 1;
}

void writeAllTo(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        data += n;
        size -= size_t(n);
    }
}

void writeErr(const QByteArray &bytes)
{
    writeAllTo(STDERR_FILENO, bytes.constData(), size_t(bytes.size()));
}

int terminalWidth()
{
    struct winsize ws;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 20)
        return ws.ws_col;
    return 80;
}

QString duration(qint64 seconds)
{
    if (seconds >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(seconds / 3600)
            .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool isUtf8Locale()
{
    static const bool utf8 = QTextCodec::codecForLocale()->mibEnum() == 106;
    return utf8;
}

} // namespace

QByteArray printable(const QString &name)
{
    const QByteArray bytes = isUtf8Locale() ? name.toUtf8() : name.toLocal8Bit();
    bool plain = true;
    for (const char c : bytes) {
        if (uchar(c) < 0x20 || c == 0x7f) {
            plain = false;
            break;
        }
    }
    if (plain)
        return bytes;
    QByteArray out;
    out.reserve(bytes.size() + 8);
    for (const char c : bytes) {
        switch (c) {
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (uchar(c) < 0x20 || c == 0x7f) {
                char esc[5];
                snprintf(esc, sizeof esc, "\\%03o", uint(uchar(c)));
                out += esc;
            } else {
                out += c;
            }
        }
    }
    return out;
}

void writeOut(const char *data, qint64 size)
{
    fwrite(data, 1, size_t(size), stdout);
}

void writeOut(const QByteArray &bytes)
{
    writeOut(bytes.constData(), bytes.size());
}

bool flushOutput()
{
    return fflush(stdout) == 0 && !ferror(stdout);
}

void setQuiet(bool quiet)
{
    g_quiet = quiet;
}

void printError(const QString &message)
{
    if (ProgressBar *bar = ProgressBar::active())
        bar->clear();
    fflush(stdout);
    writeErr("vypack: " + printable(message) + '\n');
}

void printNote(const QString &message)
{
    if (g_quiet)
        return;
    if (ProgressBar *bar = ProgressBar::active())
        bar->clear();
    fflush(stdout);
    writeErr(printable(message) + '\n');
}

void installLibraryLog(bool debug)
{
    g_debug = debug;
    if (debug)
        QLoggingCategory::setFilterRules(QStringLiteral("vypack.debug=true"));
    g_previousHandler = qInstallMessageHandler(onMessage);
}

void countLibraryWarnings(bool count)
{
    g_countLibraryWarnings = count;
}

int libraryWarnings()
{
    return g_libraryWarnings;
}

int decodingWarnings()
{
    return g_decodingWarnings.load();
}

void installInterruptHandler()
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    // Restarted: the library's reads and writes go on, and the next progress
    // report stops the work where it can be stopped cleanly.
    sa.sa_flags = SA_RESTART;
    // A signal ignored from the start (a job run in the background) stays ignored.
    for (const int signo : { SIGINT, SIGTERM }) {
        struct sigaction old;
        if (sigaction(signo, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaction(signo, &sa, nullptr);
    }
}

bool interrupted()
{
    return g_interrupts != 0;
}

// ---------------------------------------------------------------- the bar

ProgressBar::ProgressBar(bool show)
    : m_show(show && !g_quiet && isatty(STDERR_FILENO))
{
    m_clock.start();
    g_activeBar = this;
}

ProgressBar::~ProgressBar()
{
    clear();
    if (g_activeBar == this)
        g_activeBar = nullptr;
}

ProgressBar *ProgressBar::active()
{
    return g_activeBar;
}

void ProgressBar::setLabel(const QString &label)
{
    m_label = label;
    m_lastTotal = -2;
}

VypackProgressHandler ProgressBar::handler()
{
    return [this](const VypackProgress &p) { return update(p.done, p.total, p.entry); };
}

bool ProgressBar::update(qint64 done, qint64 total, const QString &entry)
{
    if (interrupted())
        return false;
    if (!m_show)
        return true;
    if (total < 0)
        total = m_knownTotal;
    const qint64 now = m_clock.elapsed();
    // A new phase (the count starts again, or counts something else): the
    // rate is measured afresh.
    if (done < m_lastDone || total != m_lastTotal) {
        m_baseDone = done;
        m_baseMs = now;
    }
    m_lastDone = done;
    m_lastTotal = total;
    // Nothing for work that is over within a second, and no more than ten
    // redraws a second.
    if (now < 1000 || (m_lastDrawMs >= 0 && now - m_lastDrawMs < 100))
        return true;
    m_lastDrawMs = now;
    draw(done, total, entry);
    return true;
}

void ProgressBar::draw(qint64 done, qint64 total, const QString &entry)
{
    const qint64 ms = m_clock.elapsed() - m_baseMs;
    const double rate = ms > 200 ? double(done - m_baseDone) * 1000.0 / double(ms) : 0.0;
    QString line = m_label.isEmpty() ? QString() : m_label + QLatin1Char(' ');
    if (total > 0) {
        const qint64 percent = qBound<qint64>(0, done * 100 / total, 100);
        line += QStringLiteral("%1% %2 / %3").arg(percent, 3).arg(humanSize(done), humanSize(total));
    } else {
        line += humanSize(done);
    }
    if (rate > 0) {
        line += QStringLiteral("  %1/s").arg(humanSize(qint64(rate)));
        if (total > done)
            line += QLatin1String("  ") + tr("%1 left").arg(duration(qint64(double(total - done) / rate) + 1));
    }
    const int width = terminalWidth() - 1;
    const int room = width - line.size() - 2;
    if (!entry.isEmpty() && room > 8) {
        QString name = QFileInfo(entry).fileName();
        if (name.size() > room)
            name = name.left(room - 3) + QLatin1String("...");
        line += QLatin1String("  ") + name;
    }
    writeErr("\r" + printable(line.left(width)) + "\033[K");
    m_drawn = true;
}

void ProgressBar::clear()
{
    if (!m_drawn)
        return;
    writeErr("\r\033[K");
    m_drawn = false;
    // Shown again at once on the next report, not a tenth of a second later.
    m_lastDrawMs = -1;
}

QString humanSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    static const char *const units[] = { "KiB", "MiB", "GiB", "TiB", "PiB" };
    double value = double(bytes) / 1024.0;
    int unit = 0;
    while (value >= 1024.0 && unit < 4) {
        value /= 1024.0;
        ++unit;
    }
    return QStringLiteral("%1 %2").arg(value, 0, 'f', 1).arg(QLatin1String(units[unit]));
}

// ---------------------------------------------------------------- password

namespace {

// The terminal as it was, put back on every way out of the prompt.
struct EchoOff
{
    explicit EchoOff(int terminal)
        : fd(terminal)
    {
        if (tcgetattr(fd, &saved) != 0)
            return;
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        quiet.c_lflag |= ECHONL;
        active = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
    }
    ~EchoOff()
    {
        if (active)
            tcsetattr(fd, TCSAFLUSH, &saved);
    }
    EchoOff(const EchoOff &) = delete;
    EchoOff &operator=(const EchoOff &) = delete;
    int fd;
    struct termios saved;
    bool active = false;
};

// Reads a line typed after @p prompt, not echoed; false when there is no
// terminal that can hide it.
bool promptHidden(const QString &prompt, QString *answerOut)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return false;
    if (ProgressBar *bar = ProgressBar::active())
        bar->clear();
    // Ctrl-C must end the prompt: the read is not restarted while it waits.
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old);
    QByteArray answer;
    bool asked = false;
    {
        const EchoOff echoOff(tty);
        // Never read a password the terminal would show.
        if (echoOff.active) {
            asked = true;
            const QByteArray bytes = printable(prompt);
            writeAllTo(tty, bytes.constData(), size_t(bytes.size()));
            char c;
            for (;;) {
                const ssize_t n = ::read(tty, &c, 1);
                if (n < 0 && errno == EINTR && !interrupted())
                    continue;
                if (n <= 0 || c == '\n' || c == '\r')
                    break;
                answer += c;
            }
        }
    }
    sigaction(SIGINT, &old, nullptr);
    ::close(tty);
    *answerOut = interrupted() ? QString() : QString::fromLocal8Bit(answer);
    answer.fill('\0');
    return asked;
}

} // namespace

QString askPassword(const QString &what)
{
    QString password;
    promptHidden(tr("Password for %1: ").arg(what), &password);
    return password;
}

QString askNewPassword(const QString &archive, QString *why)
{
    // A script's standard input is no place to wait for a typist.
    if (!isatty(STDIN_FILENO)) {
        *why = tr("standard input is not a terminal to ask for the password on: give it with -p, --password-file "
                  "or VYPACK_PASSWORD");
        return QString();
    }
    QString first;
    if (!promptHidden(tr("Password to encrypt %1 with: ").arg(archive), &first)) {
        *why = tr("no terminal to ask for the password on: give it with -p, --password-file or VYPACK_PASSWORD");
        return QString();
    }
    if (first.isEmpty()) {
        *why = interrupted() ? QString() : tr("no password given; nothing was written");
        return QString();
    }
    QString second;
    promptHidden(tr("The same password again: "), &second);
    const bool same = second == first;
    second.fill(QChar(0));
    if (same)
        return first;
    first.fill(QChar(0));
    *why = interrupted() ? QString() : tr("the two passwords differ; nothing was written");
    return QString();
}

} // namespace VypackTool
