// Command line of setupzip: the command, its options, the archive (or
// standard input) and the names chosen.
#include "tools/setupzip/setupzip.h"

#include <iostream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "tools/setupzip/archive.h"
#include "tools/setupzip/commands.h"
#include "tools/setupzip/messages.h"
#include "tools/setupzip/pack.h"
#include "tools/setupzip/terminal_text.h"
#include "unzip/unzip.h"

#ifndef SETUPZIP_VERSION
// A build can define this itself. It has to stay a string literal, because VersionText joins it to
// its neighbours by plain literal concatenation.
#define SETUPZIP_VERSION "unknown"
#endif

namespace setupzip {

namespace {

// Written to standard output with ExitOk by both help paths in Run. The options named here are
// parsed by hand in ParseCommand, so a change to one needs the same change in the other.
const char kUsage[] =
    "Usage: setupzip list [-l | -s | -1 | -0] ARCHIVE [PATTERN ...] [-x PATTERN ...]\n"
    "       setupzip test [-v] [--threads N] ARCHIVE [PATTERN ...] [-x PATTERN ...]\n"
    "       setupzip extract [-d DEST] [-o | -n] [-j] [-v] [--threads N] ARCHIVE [PATTERN ...] [-x PATTERN ...]\n"
    "       setupzip extract -p ARCHIVE [PATTERN ...] [-x PATTERN ...]\n"
    "       setupzip pack [-o OUT.exe] [OPTIONS] SOURCE   (a Setup program; see setupzip pack --help)\n"
    "       setupzip --help | --version\n"
    "\n"
    "  list     the archive's comment, then every entry: length, method, size,\n"
    "           ratio, date, time, CRC-32, name (the columns of unzip -v)\n"
    "  -l       list: length, date, time and name (the columns of unzip -l)\n"
    "  -s, -1   list: the names alone, one a line\n"
    "  -0, --raw  list: the names as they are, each ended by a NUL, for scripts\n"
    "  test     decode every entry and check its CRC-32; nothing is written\n"
    "  extract  write the entries below DEST (-d; default: the current folder)\n"
    "  -p       extract the entries' bytes to standard output, nothing to disk\n"
    "  -o       replace existing files without asking\n"
    "  -n       keep existing files without asking\n"
    "  -j       junk paths: every file straight into DEST under the last part of\n"
    "           its name; folder entries are not made\n"
    "  -v       test, extract: a line on standard output for each entry\n"
    "  -q       no progress bar and no summary of a good run (any command)\n"
    "  -x       leave out the entries that the patterns after it match\n"
    "  --threads N  test or extract on N threads (default: one per processor; 1: one\n"
    "           entry after another); files and messages are the same either way\n"
    "Short options may go together (-qo).\n"
    "\n"
    "ARCHIVE '-' reads the archive from standard input. PATTERNs choose entries as\n"
    "unzip does: '*' any characters, '?' one character, '[...]' one of a set,\n"
    "matched against the whole name; none: every entry.\n"
    "An existing file is asked about on a terminal ([y]es, [n]o, [A]ll, [N]one,\n"
    "[r]ename); elsewhere it is kept and named, unless -o or -n is given. A file\n"
    "is replaced only by a complete entry whose CRC-32 is good. Entries whose\n"
    "names hold \"..\" (or names Windows reserves, there) are skipped; nothing is\n"
    "written outside DEST, nor through a symbolic link. Anything may lie in front\n"
    "of the archive (a program); archives whose entries overlap are refused.\n"
    "\n"
    "Exit status: 0 all good; 1 some entry failed or was skipped, or a pattern\n"
    "matched nothing; 2 usage error; 3 the archive cannot be read or its\n"
    "directory is damaged; 50 a write failed (disk full, no permission, a file\n"
    "in a folder's place, standard output closed); 130 interrupted by Ctrl-C\n"
    "(SIGTERM: 143, SIGHUP: 129).\n";

// Bounds --threads in both the check and its message. ParseCommand refuses a count of more than
// three digits before converting it, so a limit above 999 would need that test changed too.
constexpr int kMostWorkers = 256;

#if defined(_WIN32)
#define SETUPZIP_SYSTEM "Windows"
#elif defined(__linux__)
#define SETUPZIP_SYSTEM "Linux"
#else
#define SETUPZIP_SYSTEM "POSIX"
#endif
#if defined(__x86_64__) || defined(_M_X64)
#define SETUPZIP_PROCESSOR "x86_64"
#elif defined(__i386__) || defined(_M_IX86)
#define SETUPZIP_PROCESSOR "i686"
#elif defined(__aarch64__)
#define SETUPZIP_PROCESSOR "aarch64"
#else
#define SETUPZIP_PROCESSOR "other processor"
#endif

// The version, and what the engine under it reads: the methods it decodes
// (from the engine itself, so that a new decoder shows here by itself).
std::string VersionText()
{
    std::string methods;
    int32_t mask = unzip::SupportedMethodsMask();
    // Bit m of the mask stands for method number m. A mask with bits 0 and 8 set gives two items,
    // "0 ..." and "8 ...", joined by a comma. The loop ends at bit 30 because bit 31 is the sign
    // bit of int32_t.
    for (uint16_t m = 0; m < 31; ++m) {
        if (!(mask & (int32_t(1) << m))) continue;
        if (!methods.empty()) methods += ", ";
        methods += std::to_string(m) + " " + MethodWords(m);
    }
    return std::string("setupzip " SETUPZIP_VERSION "\n") + "methods decoded: " + methods + "\n" +
           "ZIP64 directories, sizes and data descriptors, entries and archives past 4 GiB; CRC-32 checked\n" +
           "built for " SETUPZIP_SYSTEM " on " SETUPZIP_PROCESSOR "\n";
}

// Returns ExitUsage so that a caller can report and leave in one statement. The reason often
// quotes an argument as typed, so it is escaped before it reaches the terminal.
int UsageError(std::ostream& err, const std::string& why)
{
    err << "setupzip: " << EscapeText(why) << "\n" << "Try 'setupzip --help'.\n";
    return ExitUsage;
}

// Digits only: an empty string, a sign or a blank makes it false. It sets no limit on length, so a
// caller must check the size before std::stoi, which throws on overflow.
bool IsNumber(const std::string& s) { return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos; }

// -j N chose threads before -j took unzip's meaning.
std::string ThreadsHint(const std::string& count)
{
    return "-j junks paths, as in unzip; the number of threads is --threads " + count;
}

// What ParseCommand gathers besides Options. When it returns 0, Words holds at least the archive.
struct CommandLine {
    std::string Command;
    std::vector<std::string> Words;  // ARCHIVE, then names
    // Kept apart from Destination so that a second -d can be refused, and so that Run knows when
    // to fall back to the current folder.
    bool HasDestination = false;
    std::string Destination;
};

// ParseCommand's answer when help was asked for.
constexpr int kHelpAsked = -1;

// Options and words after the command; 0, kHelpAsked or an exit status.
int ParseCommand(int argc, const char* const* argv, int i, CommandLine& cl, Options& opt, std::ostream& err)
{
    // Option letters depend on the command: -v picks the column style for list but turns on
    // Verbose for test and extract, and -o is known to extract alone.
    bool list = cl.Command == "list", extract = cl.Command == "extract", test = cl.Command == "test";
    bool literal = false;
    auto unknown = [&](const std::string& what) { return UsageError(err, "unknown option " + what + " for " + cl.Command); };
    for (; i < argc; ++i) {
        std::string arg = argv[i];
        // A lone "-" is shorter than two characters, so it counts as a word and can name standard
        // input as the archive. After "--", words that begin with a dash land here too.
        if (literal || arg.size() < 2 || arg[0] != '-') {
            cl.Words.push_back(arg);
            continue;
        }
        if (arg == "--") {
            literal = true;
        } else if (arg == "--help") {
            return kHelpAsked;
        } else if (arg == "--quiet") {
            opt.Quiet = true;
        } else if (list && arg == "--raw") {
            opt.Style = ListStyle::Raw;
        } else if ((extract || test) && (arg == "--threads" || arg.compare(0, 10, "--threads=") == 0)) {
            // "--threads" is 9 characters long, so that exact size means the number is the next
            // argument, and ++i steps onto it. In "--threads=4" the number starts at index 10, and
            // "--threads=" yields an empty count, which is refused below.
            if (arg.size() == 9 && ++i >= argc) return UsageError(err, "--threads needs a number of threads");
            std::string count = arg.size() > 9 ? arg.substr(10) : argv[i];
            // The order matters: std::stoi runs only on one to three digits, so it can neither
            // throw nor overflow. "0", "257" and "0004" are all refused.
            if (!IsNumber(count) || count.size() > 3 || std::stoi(count) < 1 || std::stoi(count) > kMostWorkers)
                return UsageError(err, "--threads takes a number of threads from 1 to " + std::to_string(kMostWorkers));
            opt.Workers = std::stoi(count);
        } else if (arg.compare(0, 2, "--") == 0) {
            return unknown(arg);
        } else {
            // Short options, alone or together (-qo); -d takes the rest of
            // its word or the next one, -x the words after it.
            for (size_t k = 1; k < arg.size(); ++k) {
                char c = arg[k];
                // The part of the word behind this letter. In "-qdout", when c is 'd', rest is
                // "out".
                std::string rest = arg.substr(k + 1);
                // Catches both "-j8" and "-j 8". Without it the second form would junk paths and
                // take "8" as the archive. "-j a.zip" passes, since the next word is not a number.
                if (c == 'j' && (IsNumber(rest) || (rest.empty() && i + 1 < argc && IsNumber(argv[i + 1]))))
                    return UsageError(err, ThreadsHint(rest.empty() ? argv[i + 1] : rest));
                if (c == 'h') return kHelpAsked;
                if (c == 'q') {
                    opt.Quiet = true;
                } else if (c == 'x') {
                    if (!rest.empty()) return UsageError(err, "-x takes the patterns after it: " + arg);
                    // Takes every remaining argument, even those that look like options: in "list
                    // a.zip -x *.txt -l" the "-l" becomes a pattern. The archive and all other
                    // options must therefore come before -x.
                    for (++i; i < argc; ++i) opt.Select.Exclude.push_back(argv[i]);
                    if (opt.Select.Exclude.empty()) return UsageError(err, "-x needs a pattern");
                } else if (list && (c == 's' || c == '1')) {
                    opt.Style = ListStyle::Names;
                } else if (list && c == 'l') {
                    opt.Style = ListStyle::Short;
                } else if (list && c == 'v') {
                    opt.Style = ListStyle::Columns;
                } else if (list && c == '0') {
                    opt.Style = ListStyle::Raw;
                } else if ((extract || test) && c == 'v') {
                    opt.Verbose = true;
                } else if (extract && (c == 'o' || c == 'n')) {
                    Existing wanted = c == 'o' ? Existing::Replace : Existing::Keep;
                    // Ask stands for no choice made yet. Repeating the same letter is accepted,
                    // while "-on" fails at its second letter.
                    if (opt.IfExists != Existing::Ask && opt.IfExists != wanted)
                        return UsageError(err, "-o and -n cannot go together");
                    opt.IfExists = wanted;
                } else if (extract && c == 'j') {
                    opt.JunkPaths = true;
                } else if (extract && c == 'p') {
                    opt.ToStdout = true;
                } else if (extract && c == 'd') {
                    if (cl.HasDestination) return UsageError(err, "-d given twice");
                    // The next argument is consumed only when nothing follows the d in its own
                    // word: "-dout" and "-d out" both give "out".
                    if (rest.empty() && ++i >= argc) return UsageError(err, "-d needs a folder");
                    cl.Destination = rest.empty() ? argv[i] : rest;
                    cl.HasDestination = true;
                    // The rest of the word was the folder's name, so its letters must not be read
                    // as further options.
                    break;
                } else {
                    return unknown(arg.size() == 2 ? arg : std::string("-") + c + " (in " + arg + ")");
                }
                if (c == 'x') break;
            }
            if (i >= argc) break;
        }
    }
    if (cl.Words.empty()) return UsageError(err, cl.Command + " needs an archive");
    // Checked after the loop because the options may come in any order: "-p -n" and "-n -p" must
    // both be refused.
    if (opt.ToStdout && (cl.HasDestination || opt.IfExists != Existing::Ask))
        return UsageError(err, "-p writes to standard output: -d, -o and -n do not go with it");
    if (opt.ToStdout && opt.Verbose) return UsageError(err, "-p writes the data to standard output: -v does not go with it");
    return 0;
}

}  // namespace

namespace {

// A listing or -v lines that did not reach standard output are a failed write, not success.
int StdoutChecked(int status, std::ostream& out, std::ostream& err)
{
    // Output may still sit in the stream's buffer, so a failed write may show only once it is
    // flushed. The state is tested after that.
    out.flush();
    if (out) return status;
    err << "setupzip: cannot write to standard output\n";
    // Only a good or partly good run turns into ExitWriteFailed. A status that already names a
    // graver cause, such as ExitBadArchive or an interruption, is kept.
    return status == ExitOk || status == ExitEntriesFailed ? ExitWriteFailed : status;
}

}  // namespace

// The status comes from the platform rather than from ExitInterrupted, since it differs by signal.
// An empty name drops the word "by" from the message.
int ReportInterrupted(std::ostream& err)
{
    const char* name = platform::InterruptName();
    err << "setupzip: interrupted" << (*name ? " by " : "") << name << "\n";
    return platform::InterruptExitStatus();
}

// Needs Used to run parallel to Include, with an element for each pattern. Names each include
// pattern whose mark is unset and returns true if there was one; with no patterns it returns
// false.
bool ReportUnusedPatterns(const Selection& sel, std::ostream& err)
{
    bool any = false;
    for (size_t i = 0; i < sel.Include.size(); ++i) {
        if (sel.Used[i]) continue;
        err << "setupzip: caution: no entry matched " << EscapeText(sel.Include[i]) << "\n";
        any = true;
    }
    return any;
}

// Works in order: global options and the command, the command's own options, the archive, then the
// listing or extraction. Each stage returns its exit status as soon as it fails, so usage errors
// come before any archive is opened.
int Run(int argc, const char* const* argv, const Terminal& term)
{
    std::ostream& out = *term.Out;
    std::ostream& err = *term.Err;
    Options opt;
    opt.Out = &out;
    opt.Err = &err;
    CommandLine cl;
    int i = 1;
    // The loop's ++i still runs after the word that sets Command, so i ends on the first argument
    // behind it. For "setupzip -q list a.zip" that is 3, where ParseCommand starts.
    for (; i < argc && cl.Command.empty(); ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            out << kUsage;
            return ExitOk;
        }
        if (arg == "--version") {
            out << VersionText();
            return ExitOk;
        }
        if (arg == "-q" || arg == "--quiet")
            opt.Quiet = true;
        else if (arg == "list" || arg == "test" || arg == "extract")
            cl.Command = arg;
        else if (arg == "pack") {  // options of its own, which ParseCommand would refuse
            // Pack looks at the flag between its steps and between the
            // entries it writes, and removes what it wrote.
            platform::ClearInterrupt();
            // i still points at the word "pack", so PackCommand finds it as its argument 0, where
            // a program's name would stand.
            return PackCommand(argc - i, argv + i, out, err, term.ErrIsTerminal && !opt.Quiet);
        }
        else if (arg.size() > 1 && arg[0] == '-')
            return UsageError(err, "unknown option " + arg);
        else
            return UsageError(err, "unknown command " + arg);
    }
    if (cl.Command.empty()) return UsageError(err, "no command given");
    int parsed = ParseCommand(argc, argv, i, cl, opt, err);
    if (parsed == kHelpAsked) {
        out << kUsage;
        return ExitOk;
    }
    if (parsed != 0) return parsed;
    // Refused before the archive is touched: raw names are not escaped, so control characters in
    // them would act on the terminal.
    if (opt.Style == ListStyle::Raw && term.OutIsTerminal)
        return UsageError(err, "list --raw writes names as they are, for a script: not to a terminal");
    // test and extract share ExtractArchive; this flag tells them apart there.
    opt.Testing = cl.Command == "test";
    // ParseCommand has made sure that Words is not empty, so begin() + 1 is valid. With the
    // archive alone, Include stays empty.
    opt.Select.Include.assign(cl.Words.begin() + 1, cl.Words.end());
    StartSelection(opt.Select);

    // Must come before standard input is spooled: clearing the flag later would lose a Ctrl-C
    // pressed during that read.
    platform::ClearInterrupt();
    // A copy, because term is const and CanAsk may have to be turned off. opt.Term points at this
    // local, so opt must not be used after Run returns.
    Terminal here = term;
    opt.Term = &here;
    std::string shownName = cl.Words[0];
    std::string archive;
    // Declared outside the branch and ahead of zip, so it outlives the open archive: locals are
    // destroyed in reverse order.
    SpooledInput spooled;
    if (shownName == "-") {
        // Standard input holds the archive, so it cannot answer questions too.
        shownName = "(standard input)";
        here.CanAsk = false;
        bool interrupted = false;
        archive = spooled.Spool(err, interrupted);
        if (interrupted) return ReportInterrupted(err);
        if (archive.empty()) return ExitBadArchive;
    } else {
        // The engine changes the current folder while it makes folders, so
        // every path it gets is absolute.
        archive = platform::FullPath(shownName);
    }
    // Opened and listed once: its one handle serves every entry's job.
    zipread::Archive zip;
    if (!CheckArchive(archive, shownName, err, zip)) return ExitBadArchive;
    opt.Zip = &zip;
    if (cl.Command == "list") return StdoutChecked(ListArchive(shownName, opt), out, err);
    if (cl.Command == "extract" && !opt.ToStdout) {
        // With no -d, "." is made absolute, which gives the current folder as it is now, before
        // the engine changes it.
        opt.Destination = platform::FullPath(cl.HasDestination ? cl.Destination : std::string("."));
        if (opt.Destination.empty()) {
            err << "setupzip: cannot make the destination path absolute\n";
            return ExitUsage;
        }
        // A name can then be appended directly: "/tmp/out" becomes "/tmp/out/", while "/" stays as
        // it is.
        if (opt.Destination.back() != platform::PathSep) opt.Destination += platform::PathSep;
        // The folder as the user typed it, empty without -d. A '/' at its end counts as a
        // separator on every platform, so "out/" is not given a second one.
        opt.ShownDestination = cl.Destination;
        if (!opt.ShownDestination.empty() && opt.ShownDestination.back() != platform::PathSep &&
            opt.ShownDestination.back() != '/')
            opt.ShownDestination += platform::PathSep;
    }
    // Writing files, a closed pipe must not end the process amid them: -p
    // and -v then say so and stop. (A listing may end as any filter does.)
    platform::IgnoreBrokenPipe();
    return StdoutChecked(ExtractArchive(archive, shownName, opt), out, err);
}

// In stays null and CanAsk false, so there is no one to ask. OutIsTerminal is false too, so list
// --raw is allowed here.
int Run(int argc, const char* const* argv, std::ostream& out, std::ostream& err, bool showProgress)
{
    Terminal term;
    term.Out = &out;
    term.Err = &err;
    term.ErrIsTerminal = showProgress;
    return Run(argc, argv, term);
}

}  // namespace setupzip
