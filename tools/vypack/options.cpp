// The command line: the commands, their options, the help texts and the
// checks that turn a mistyped command line into a usage error.

#include "console.h"
#include "vypacktool.h"

#include "vypack_version.h"

#include <QFile>
#include <QVector>

#include <cstdio>

namespace VypackTool {

namespace {

// parseCommandLine turns the argument words into an Options object, or into an exit code once help
// is printed or an error found. Two tables drive it: commands describes the commands, and options
// gives each option a mask of the commands it serves. takeCommand reads the first word, takeOption
// splits each option word into table rows and values, applyFlag or applyValue stores them, and
// checkNames judges the result when all words are read. The help texts come from the same tables,
// so editing a row changes parsing and help together.
enum CommandBit : unsigned {
    ListBit = 1u << int(Command::List),
    ExtractBit = 1u << int(Command::Extract),
    CreateBit = 1u << int(Command::Create),
    AddBit = 1u << int(Command::Add),
    TestBit = 1u << int(Command::Test),
    CatBit = 1u << int(Command::Cat),
    RemoveBit = 1u << int(Command::Remove),
    // The low seven bits, one for each of the seven commands, which holds while their enum values
    // run from 0 to 6. An eighth command needs a wider mask here.
    AllBits = 0x7f,
};
// Remove is in neither this group nor the next, so it takes just the options marked AllBits:
// threads, quiet, debug and help.
constexpr unsigned ReadingBits = ListBit | ExtractBit | TestBit | CatBit;
constexpr unsigned WritingBits = CreateBit | AddBit;

// The synopsis and summary hold untranslated source text; tr() looks up the translation when the
// help is printed.
struct CommandSpec
{
    Command command;
    const char *name;
    // An empty string means no alias. It must not be null, because the code reads its first
    // character to find out.
    const char *alias;
    const char *synopsis;
    const char *summary;
};

// The rows must stand in the order of the Command enum: applyValue indexes this table with
// int(o.command) to name the command in its message. The general help lists the commands in this
// order too.
const CommandSpec commands[] = {
    { Command::List, "list", "l", QT_TRANSLATE_NOOP("VypackTool", "ARCHIVE [MEMBER...]"),
        QT_TRANSLATE_NOOP(
            "VypackTool", "List the members of ARCHIVE (or the MEMBERs named, with what is below them).") },
    { Command::Extract, "extract", "x", QT_TRANSLATE_NOOP("VypackTool", "ARCHIVE [MEMBER...]"),
        QT_TRANSLATE_NOOP("VypackTool",
            "Extract ARCHIVE (or the MEMBERs named). Without -C, an archive holding one folder or file is extracted "
            "here as it is, and one holding several goes into a new folder named after the archive.") },
    { Command::Create, "create", "c", QT_TRANSLATE_NOOP("VypackTool", "ARCHIVE FILE..."),
        QT_TRANSLATE_NOOP("VypackTool",
            "Create ARCHIVE from the FILEs and folders named, replacing a file of that name. The format comes from the "
            "name: .tar, .tar.gz or .tgz, .tar.bz2, .tar.xz, .tar.zst, .zip, .7z.") },
    { Command::Add, "add", "a", QT_TRANSLATE_NOOP("VypackTool", "ARCHIVE FILE..."),
        QT_TRANSLATE_NOOP("VypackTool",
            "Add the FILEs and folders named to ARCHIVE (made if missing); a member of the same name is replaced.") },
    { Command::Test, "test", "t", QT_TRANSLATE_NOOP("VypackTool", "ARCHIVE [MEMBER...]"),
        QT_TRANSLATE_NOOP(
            "VypackTool", "Read every member and check every checksum the format has; name the damaged members.") },
    { Command::Cat, "cat", "", QT_TRANSLATE_NOOP("VypackTool", "ARCHIVE MEMBER..."),
        QT_TRANSLATE_NOOP("VypackTool", "Write the contents of the MEMBERs to standard output.") },
    { Command::Remove, "remove", "rm", QT_TRANSLATE_NOOP("VypackTool", "ARCHIVE MEMBER..."),
        QT_TRANSLATE_NOOP("VypackTool", "Remove the MEMBERs (a folder with everything below it) from ARCHIVE.") },
};

// An id stands for an effect, not for a row of the table: Password and PasswordFile each have two
// rows that share one id and differ in their help.
enum class OptionId {
    Help,
    Directory,
    Strip,
    Exclude,
    Threads,
    Level,
    Format,
    Overwrite,
    Json,
    Verbose,
    Quiet,
    Debug,
    Password,
    PasswordFile,
    Encrypt,
    EncryptNames,
};

// valueName does double duty: it is the placeholder shown in the help, and its being null or not
// decides whether the parser takes a value and whether applyFlag or applyValue handles the option.
struct OptionSpec
{
    OptionId id;
    char shortName; // 0: none
    const char *longName;
    const char *valueName; // null: a flag
    // A mask of CommandBit values. The help of a command shows the rows whose mask has its bit,
    // and the parser refuses the others.
    unsigned commands;
    const char *help;
};

// Two rows may carry the same name as long as their masks do not overlap; with an overlap,
// findSpec would pick the earlier row and the help would show both. The order here is the order in
// the help.
const OptionSpec options[] = {
    { OptionId::Directory, 'C', "directory", QT_TRANSLATE_NOOP("VypackTool", "DIR"), ExtractBit | WritingBits,
        QT_TRANSLATE_NOOP("VypackTool",
            "extract: into DIR, made if missing, as the archive lays it out; create, add: take the FILEs from DIR") },
    { OptionId::Strip, 0, "strip-components", QT_TRANSLATE_NOOP("VypackTool", "N"), ExtractBit,
        QT_TRANSLATE_NOOP(
            "VypackTool", "drop the first N folders of every member's path; shorter paths are left out") },
    { OptionId::Exclude, 0, "exclude", QT_TRANSLATE_NOOP("VypackTool", "GLOB"), ReadingBits | WritingBits,
        QT_TRANSLATE_NOOP("VypackTool",
            "leave out what matches GLOB (a name, or a part of a path; * and ? match '/' too); may be repeated") },
    { OptionId::Overwrite, 0, "overwrite", QT_TRANSLATE_NOOP("VypackTool", "MODE"), ExtractBit,
        QT_TRANSLATE_NOOP("VypackTool", "what to do with files that exist: replace (the default), skip or fail") },
    { OptionId::Threads, 'j', "threads", QT_TRANSLATE_NOOP("VypackTool", "N"), AllBits,
        QT_TRANSLATE_NOOP("VypackTool", "compress (and decode xz) on N threads; 0, the default, uses every core") },
    { OptionId::Level, 'l', "level", QT_TRANSLATE_NOOP("VypackTool", "LEVEL"), WritingBits,
        QT_TRANSLATE_NOOP("VypackTool",
            "the compression level: 0 (store, or fastest) to 9 (smallest); zstd up to 19, or 22; default the "
            "codec's") },
    { OptionId::Format, 0, "format", QT_TRANSLATE_NOOP("VypackTool", "TYPE"), CreateBit,
        QT_TRANSLATE_NOOP(
            "VypackTool", "write TYPE (tar, tar.gz, tar.bz2, tar.xz, tar.zst, zip, 7z) whatever the name") },
    { OptionId::Json, 0, "json", nullptr, ListBit,
        QT_TRANSLATE_NOOP("VypackTool", "one JSON object a line for each member (the schema is in vypack(1))") },
    { OptionId::Verbose, 'v', "verbose", nullptr, ListBit | ExtractBit | WritingBits | TestBit,
        QT_TRANSLATE_NOOP(
            "VypackTool", "list: mode, owner, size and date as tar -tv shows them; else name each member") },
    { OptionId::Quiet, 'q', "quiet", nullptr, AllBits,
        QT_TRANSLATE_NOOP("VypackTool", "no progress bar and no notes; errors are still shown") },
    { OptionId::Debug, 0, "debug", nullptr, AllBits,
        QT_TRANSLATE_NOOP("VypackTool", "also show the library's own warnings and debug messages, for bug reports") },
    { OptionId::Password, 'p', "password", QT_TRANSLATE_NOOP("VypackTool", "PASSWORD"), ReadingBits,
        QT_TRANSLATE_NOOP("VypackTool",
            "the password of an encrypted archive (other users can see it in the process list: prefer the prompt, "
            "--password-file or VYPACK_PASSWORD)") },
    { OptionId::PasswordFile, 0, "password-file", QT_TRANSLATE_NOOP("VypackTool", "FILE"), ReadingBits,
        QT_TRANSLATE_NOOP("VypackTool", "read the password from the first line of FILE") },
    // Writing gives the same options their own help: there they ask for encryption.
    { OptionId::Password, 'p', "password", QT_TRANSLATE_NOOP("VypackTool", "PASSWORD"), WritingBits,
        QT_TRANSLATE_NOOP("VypackTool",
            "encrypt the new members with PASSWORD (zip and 7z: AES-256; tar cannot be encrypted), and read an "
            "encrypted archive with it; other users can see it in the process list: prefer --encrypt or "
            "--password-file") },
    { OptionId::PasswordFile, 0, "password-file", QT_TRANSLATE_NOOP("VypackTool", "FILE"), WritingBits,
        QT_TRANSLATE_NOOP("VypackTool", "encrypt with the password on the first line of FILE") },
    { OptionId::Encrypt, 0, "encrypt", nullptr, WritingBits,
        QT_TRANSLATE_NOOP("VypackTool",
            "encrypt the new members with the password in VYPACK_PASSWORD, else with one asked twice on the "
            "terminal; without this option, -p or --password-file nothing is encrypted") },
    { OptionId::EncryptNames, 0, "encrypt-names", nullptr, WritingBits,
        QT_TRANSLATE_NOOP("VypackTool",
            "7z: encrypt the member names too, so that the archive lists only with the password (implies "
            "--encrypt; zip cannot hide its names)") },
    { OptionId::Help, 'h', "help", nullptr, AllBits, QT_TRANSLATE_NOOP("VypackTool", "show this help") },
};

// Converts to the encoding of the user's locale and writes by length, so no terminator is relied
// on.
void print(const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
}

// @p text wrapped at @p width columns, each line after the first indented by @p indent.
QString wrapped(const QString &text, int indent, int width)
{
    // The caller has already filled the first line up to the indent, so counting starts there and
    // not at 0.
    QString out;
    int column = indent;
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        // The 1 is the blank before the word. At column 70 with width 79 an eight-letter word
        // still fits (70+1+8 = 79), and one of nine letters moves down. Words are not split, so
        // one longer than the space left after the indent overruns the width.
        if (i > 0 && column + 1 + words[i].size() > width) {
            out += QLatin1Char('\n') + QString(indent, QLatin1Char(' '));
            column = indent;
        } else if (i > 0) {
            out += QLatin1Char(' ');
            ++column;
        }
        out += words[i];
        column += words[i].size();
    }
    return out;
}

// Four blanks take the place of "-x, " when there is no short name, which keeps the long names in
// one column.
QString optionLabel(const OptionSpec &o)
{
    QString label = o.shortName ? QStringLiteral("-%1, ").arg(QLatin1Char(o.shortName)) : QStringLiteral("    ");
    label += QLatin1String("--") + QLatin1String(o.longName);
    // The '=' for --overwrite is a matter of display; takeOption accepts its value after '=' or as
    // the next word, like that of other long options.
    if (o.valueName)
        label += QLatin1Char(o.id == OptionId::Overwrite ? '=' : ' ') + tr(o.valueName);
    return label;
}

void printGeneralHelp()
{
    QString text = tr("Usage: vypack COMMAND [OPTIONS] ARCHIVE [NAME...]") + QLatin1String("\n\n");
    text += tr("Lists, extracts, creates, updates and tests archives: tar (plain or compressed with gzip, bzip2, xz, "
               "lzma or zstd), zip and 7z, and reads ar archives and Qt resource collections.")
        + QLatin1String("\n\n");
    text += tr("Commands:") + QLatin1Char('\n');
    for (const CommandSpec &c : commands) {
        QString names = QLatin1String(c.name);
        if (*c.alias)
            names += QLatin1String(", ") + QLatin1String(c.alias);
        // A negative field width pads on the right. Two blanks and 14 columns make 16, which has
        // to equal the indent given to wrapped().
        text += QStringLiteral("  %1").arg(names, -14) + wrapped(tr(c.summary), 16, 79) + QLatin1Char('\n');
    }
    text += QLatin1Char('\n');
    text += wrapped(tr("ARCHIVE - reads standard input. Formats are read from the content, and written as the "
                       "archive's name says."),
                0, 79)
        + QLatin1String("\n\n");
    text += QStringLiteral("  %1").arg(QStringLiteral("-h, --help"), -14) + tr("show this help") + QLatin1Char('\n');
    text += QStringLiteral("  %1").arg(QStringLiteral("--version"), -14) + tr("show the version")
        + QLatin1String("\n\n");
    text += tr("vypack COMMAND --help shows the options of a command.") + QLatin1Char('\n');
    text += wrapped(tr("Exit status: 0 done; 1 some members were damaged, refused, missing or not added; 2 a usage "
                       "error, or an archive that cannot be read or is none; 130 interrupted."),
                0, 79)
        + QLatin1Char('\n');
    print(text);
}

void printCommandHelp(const CommandSpec &c)
{
    QString text = tr("Usage: vypack %1 [OPTIONS] %2").arg(QLatin1String(c.name), tr(c.synopsis))
        + QLatin1String("\n\n") + wrapped(tr(c.summary), 0, 79) + QLatin1String("\n\n") + tr("Options:")
        + QLatin1Char('\n');
    // The same shift that builds the CommandBit values, so the bit can be tested against each
    // row's mask.
    const unsigned bit = 1u << int(c.command);
    for (const OptionSpec &o : options) {
        if (!(o.commands & bit))
            continue;
        const QString label = optionLabel(o);
        text += QStringLiteral("  %1").arg(label, -26);
        // The help column starts at 28, two blanks plus a 26-column label. A label of 25 leaves
        // one blank before the help and one of 26 would leave none, so from there on the label
        // gets a line to itself. Translated value names can make a label longer than the English
        // one.
        if (label.size() > 25)
            text += QLatin1Char('\n') + QString(28, QLatin1Char(' '));
        text += wrapped(tr(o.help), 28, 79) + QLatin1Char('\n');
    }
    print(text);
}

// Returns the exit code so that callers can report and leave in one statement.
int usageError(const QString &message)
{
    printError(message);
    printError(tr("see 'vypack --help'"));
    return ExitFatal;
}

// Matches whole names, with case. The check for an empty alias matters for an empty word, which
// would otherwise match the command that has no alias.
const CommandSpec *findCommand(const QString &word)
{
    for (const CommandSpec &c : commands) {
        if (word == QLatin1String(c.name) || (*c.alias && word == QLatin1String(c.alias)))
            return &c;
    }
    return nullptr;
}

// An option may have one definition for some commands and another for others: the
// one for @p commandBit first, else any, which the caller then refuses.
template<typename Match> const OptionSpec *findSpec(unsigned commandBit, Match matches)
{
    const OptionSpec *any = nullptr;
    for (const OptionSpec &o : options) {
        if (!matches(o))
            continue;
        if (o.commands & commandBit)
            return &o;
        // Keeping a row of another command lets the user hear that --json does not apply to
        // extract, rather than that it is unknown.
        if (!any)
            any = &o;
    }
    return any;
}

// The name comes without its dashes and has to match in full; abbreviations are not accepted.
const OptionSpec *findLong(const QString &name, unsigned commandBit)
{
    return findSpec(commandBit, [&](const OptionSpec &o) { return name == QLatin1String(o.longName); });
}

const OptionSpec *findShort(QChar c, unsigned commandBit)
{
    // Rows without a short name hold 0 there, and the first test keeps that 0 from being compared
    // as a character.
    return findSpec(commandBit, [&](const OptionSpec &o) { return o.shortName && c == QLatin1Char(o.shortName); });
}

// Accepts 0 to max inclusive. Text that is no number, or too large for an int, fails in toInt, and
// on any failure *out keeps its earlier value.
bool toCount(const QString &value, int max, int *out)
{
    bool ok = false;
    const int n = value.toInt(&ok);
    if (!ok || n < 0 || n > max)
        return false;
    *out = n;
    return true;
}

bool readPasswordFile(const QString &name, QString *password, QString *why)
{
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly)) {
        *why = tr("Cannot read the password file %1: %2").arg(name, f.errorString());
        return false;
    }
    // Reads no more than 4096 bytes, so a longer first line is cut there. An empty file gives an
    // empty password and still counts as success.
    QByteArray line = f.readLine(4096);
    // Takes off both "\n" and "\r\n" endings. Blanks stay, as they may belong to the password.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    *password = QString::fromLocal8Bit(line);
    // Overwrites the bytes in this buffer after the conversion; the text lives on in *password.
    line.fill('\0');
    return true;
}

// Spelled without a leading dot. The matching name is stored as it stands, so the format can be
// "tgz" as well as "tar.gz".
const char *const writtenFormats[] = { "tar", "tar.gz", "tgz", "tar.bz2", "tar.xz", "tar.zst", "zip", "7z" };

// Takes one option's value into @p o; false (with @p why) when it is not valid.
bool applyValue(const OptionSpec &def, const QString &value, Options &o, QString *why)
{
    const QString name = QLatin1String("--") + QLatin1String(def.longName);
    // A case returns true once the value is stored, and breaks out to the shared message below
    // when the value is bad. PasswordFile returns false itself, because its reader has already
    // filled in why.
    switch (def.id) {
    case OptionId::Directory:
        o.directory = value;
        return true;
    case OptionId::Strip:
        if (toCount(value, 1000, &o.stripComponents))
            return true;
        break;
    case OptionId::Exclude:
        o.excludes.append(value);
        return true;
    case OptionId::Threads:
        // Records that the user chose a number, which the value alone cannot tell, since 0 is both
        // a valid choice and the documented default.
        o.threadsGiven = true;
        if (toCount(value, 1024, &o.threads))
            return true;
        break;
    case OptionId::Level:
        // The bound is the widest range the help offers, zstd's 22. The codec is not considered
        // here, as the archive name or --format may come later on the line.
        if (toCount(value, 22, &o.level))
            return true;
        break;
    case OptionId::Format: {
        // One leading dot is dropped, so ".zip" and "zip" mean the same.
        QString type = value.startsWith(QLatin1Char('.')) ? value.mid(1) : value;
        for (const char *f : writtenFormats) {
            if (type == QLatin1String(f)) {
                o.format = type;
                return true;
            }
        }
        break;
    }
    case OptionId::Overwrite:
        if (value == QLatin1String("replace"))
            o.overwrite = Overwrite::Replace;
        else if (value == QLatin1String("skip"))
            o.overwrite = Overwrite::Skip;
        else if (value == QLatin1String("fail"))
            o.overwrite = Overwrite::Fail;
        else
            break;
        return true;
    case OptionId::Password:
        // -p and --password-file fill the same field, so the one given last wins.
        o.password = value;
        o.havePassword = true;
        return true;
    case OptionId::PasswordFile:
        o.havePassword = readPasswordFile(value, &o.password, why);
        return o.havePassword;
    // These ids have no value and go through applyFlag, or in the case of Help are handled by
    // parseCommandLine. Listing them keeps the switch complete without a default, so a compiler
    // can warn about an id added later.
    case OptionId::Help:
    case OptionId::Encrypt:
    case OptionId::EncryptNames:
    case OptionId::Json:
    case OptionId::Debug:
    case OptionId::Verbose:
    case OptionId::Quiet:
        return true;
    }
    *why = tr("%1 does not take the value '%2'; see 'vypack %3 --help'")
               .arg(name, value, QLatin1String(commands[int(o.command)].name));
    return false;
}

// Ids without a branch leave the options as they are, and giving a flag twice has the same effect
// as giving it once.
void applyFlag(OptionId id, Options &o)
{
    if (id == OptionId::Json)
        o.json = true;
    else if (id == OptionId::Verbose)
        o.verbose = true;
    else if (id == OptionId::Quiet)
        o.quiet = true;
    else if (id == OptionId::Debug)
        o.debug = true;
    else if (id == OptionId::Encrypt)
        o.encrypt = true;
    else if (id == OptionId::EncryptNames)
        o.encryptNames = true;
}

// The positional arguments of @p command, checked.
bool checkNames(const CommandSpec &c, Options &o, QString *why)
{
    // Runs after all words are read, because options and names may be mixed in any order. The
    // checks stop at the first problem, so a missing archive is reported before missing names.
    if (o.archive.isEmpty()) {
        *why = tr("%1 needs an archive").arg(QLatin1String(c.name));
        return false;
    }
    // The other commands, list, extract and test, take an empty list to mean the whole archive.
    const bool needsNames = c.command == Command::Create || c.command == Command::Add || c.command == Command::Cat
        || c.command == Command::Remove;
    if (needsNames && o.names.isEmpty()) {
        *why = c.command == Command::Create || c.command == Command::Add
            ? tr("%1 needs the files to add after the archive").arg(QLatin1String(c.name))
            : tr("%1 needs the members to act on after the archive").arg(QLatin1String(c.name));
        return false;
    }
    // These three commands write the archive, so "-" is refused; for the reading commands it
    // stands for standard input.
    if (o.archive == QLatin1String("-")
        && (c.command == Command::Create || c.command == Command::Add || c.command == Command::Remove)) {
        *why = tr("%1 writes a named archive, not standard output").arg(QLatin1String(c.name));
        return false;
    }
    if (o.json && o.verbose) {
        *why = tr("--json and --verbose do not go together");
        return false;
    }
    return true;
}

// Reads the option word args[@p i] (and its value, which may be the next word,
// moving @p i) into @p found; false with @p why when it is not an option.
bool takeOption(const QStringList &args, int &i, unsigned commandBit,
    QVector<std::pair<const OptionSpec *, QString>> &found, QString *why)
{
    const QString arg = args.at(i);
    if (arg.startsWith(QLatin1String("--"))) {
        // For --level=9 the '=' is at 7, so the name is the 5 characters from 2 and the value
        // starts at 8. With no '=' the length of -1 takes the rest of the word.
        const int eq = arg.indexOf(QLatin1Char('='));
        const QString name = arg.mid(2, eq < 0 ? -1 : eq - 2);
        const OptionSpec *def = findLong(name, commandBit);
        if (!def) {
            *why = tr("unknown option '%1'").arg(arg);
            return false;
        }
        QString value;
        if (def->valueName) {
            // An '=' with nothing after it gives an empty value, not a missing one. Otherwise the
            // next word is taken even if it starts with a dash, and moving i keeps the caller from
            // reading it again.
            if (eq >= 0)
                value = arg.mid(eq + 1);
            else if (i + 1 < args.size())
                value = args.at(++i);
            else {
                *why = tr("%1 needs a value").arg(arg);
                return false;
            }
        } else if (eq >= 0) {
            *why = tr("%1 takes no value").arg(QLatin1String("--") + name);
            return false;
        }
        found.append({ def, value });
        return true;
    }
    // A bundle of short flags (-qv); one that takes a value ends it.
    for (int k = 1; k < arg.size(); ++k) {
        const OptionSpec *def = findShort(arg.at(k), commandBit);
        if (!def) {
            *why = tr("unknown option '-%1'").arg(arg.at(k));
            return false;
        }
        if (!def->valueName) {
            found.append({ def, QString() });
            continue;
        }
        // The rest of the word is taken as it is, so -l=9 passes on "=9", which toCount then
        // refuses.
        if (k + 1 < arg.size()) {
            found.append({ def, arg.mid(k + 1) });
        } else if (i + 1 < args.size()) {
            found.append({ def, args.at(++i) });
        } else {
            *why = tr("%1 needs a value").arg(QStringLiteral("-%1").arg(arg.at(k)));
            return false;
        }
        // The rest of the word was the value, or there was none left, so no more flags are looked
        // for.
        break;
    }
    return true;
}

// The first word: a command, or --help, --version, help [COMMAND]. Returns the
// command, or null with @p exitCode set when there is nothing to run.
const CommandSpec *takeCommand(const QStringList &args, int *exitCode)
{
    *exitCode = ExitOk;
    if (args.isEmpty()) {
        *exitCode = usageError(tr("no command given"));
        return nullptr;
    }
    const QString first = args.first();
    // A lone "help" is dealt with here, which guarantees that args.at(1) exists further down.
    if (first == QLatin1String("--help") || first == QLatin1String("-h")
        || (first == QLatin1String("help") && args.size() == 1)) {
        printGeneralHelp();
        return nullptr;
    }
    if (first == QLatin1String("--version")) {
        print(QStringLiteral("vypack %1\n").arg(QLatin1String(VYPACK_VERSION_STR)));
        return nullptr;
    }
    // "help list" and "list --help" end in the same text, but the first form is answered here,
    // before any option is read.
    const bool helpWord = first == QLatin1String("help");
    const QString word = helpWord ? args.at(1) : first;
    const CommandSpec *command = findCommand(word);
    if (!command) {
        *exitCode = usageError(tr("unknown command '%1'").arg(word));
        return nullptr;
    }
    if (helpWord) {
        printCommandHelp(*command);
        return nullptr;
    }
    return command;
}

} // namespace

// Options may come anywhere after the command; "--" ends them. A short
// option's value is the rest of its word or the next one (-C dir, -Cdir,
// -j4), a long option's follows '=' or comes next (--exclude '*.o').
int parseCommandLine(const QStringList &args, Options &o)
{
    // Read just when no command comes back. takeCommand sets it to ExitOk first and replaces it on
    // a usage error, so printing help or the version ends with success.
    int exitCode;
    const CommandSpec *command = takeCommand(args, &exitCode);
    if (!command)
        return exitCode;
    o.command = command->command;
    const unsigned bit = 1u << int(command->command);
    QStringList positional;
    bool optionsEnd = false;
    // Word 0 was the command. takeOption may move i as well, when an option's value is the next
    // word.
    for (int i = 1; i < args.size(); ++i) {
        const QString arg = args.at(i);
        // A single "-" is a name and not an option. After "--", names that start with a dash get
        // through here too.
        if (optionsEnd || arg == QLatin1String("-") || !arg.startsWith(QLatin1Char('-'))) {
            positional.append(arg);
            continue;
        }
        if (arg == QLatin1String("--")) {
            optionsEnd = true;
            continue;
        }
        // One word can yield several rows, as -qv does. They are gathered first and applied below,
        // so a word with an unknown flag in it changes nothing in o.
        QVector<std::pair<const OptionSpec *, QString>> found;
        QString why;
        if (!takeOption(args, i, bit, found, &why))
            return usageError(why);
        for (const auto &f : found) {
            // Help ends the parsing at once: later words are not looked at, while an error in an
            // earlier word has already been reported.
            if (f.first->id == OptionId::Help) {
                printCommandHelp(*command);
                return ExitOk;
            }
            // Catches the rows that findSpec returned from other commands. It has to come before
            // the value is applied, or a refused --password-file would still be read.
            if (!(f.first->commands & bit))
                return usageError(tr("--%1 does not apply to %2")
                                      .arg(QLatin1String(f.first->longName), QLatin1String(command->name)));
            if (!f.first->valueName)
                applyFlag(f.first->id, o);
            else if (!applyValue(*f.first, f.second, o, &why))
                return usageError(why);
        }
    }
    // The first positional word is the archive and the rest are names. With none, the archive
    // stays empty and checkNames reports it.
    if (!positional.isEmpty())
        o.archive = positional.takeFirst();
    o.names = positional;
    QString why;
    if (!checkNames(*command, o, &why))
        return usageError(why);
    // Negative, and so distinct from the exit codes: main goes on to run the command just when it
    // gets a value below 0.
    return -1;
}

} // namespace VypackTool
