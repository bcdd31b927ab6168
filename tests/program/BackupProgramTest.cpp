// Keeping an existing output: the backup name, and never losing a file.
#include "Harness.h"

#include <bit>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace {

// A clock that stands still at moment (UTC, the time zone of the runs).
RunOptions FrozenClock(const std::string& moment)
{
    return {.clock = ClockAt(moment)};
}

// The file systems that cannot refuse to replace in a rename (FUSE, NFS)
// answer renameat2 with EINVAL; older kernels have none.
const char* const WithoutNoReplace[] = {"", "renameat2:1+:EINVAL", "renameat2:1+:ENOSYS"};

TEST_F(ProgramTest, ExistingOutputIsRenamedUnderTheLocalDateSerial)
{
    const std::pair<std::string, std::string> rows[] = {
        {"2025-01-15 14:23:45.678", "45672.5998342361"},
        {"2025-01-15 14:23:45.678999", "45672.5998342361"}, // milliseconds cut
        {"2025-01-15 12:00:00", "45672.5"},
        {"2025-01-15 00:00:00", "45672"},
        {"2040-01-15 14:23:45.678", "51150.5998342361"}, // past a 32-bit clock
    };
    for (const auto& [moment, serial] : rows) {
        Clear();
        Write("data.bin", "foo");
        Write("data.bin.qx", "old");
        const RunResult result = Run({"data.bin"}, FrozenClock(moment));
        EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "data.bin.qx") + Fine);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Files(),
                  (std::vector<std::string>{"data.bin", "data.bin.qx", "data.bin.qx." + serial}));
        EXPECT_EQ(Read("data.bin.qx." + serial), "old");
        EXPECT_EQ(Read("data.bin.qx"), "Zm9v");
    }
}

TEST_F(ProgramTest, LocalTimeZoneCounts)
{
    Write("data.bin", "foo");
    Write("out", "old");
    RunOptions options = FrozenClock("2025-01-15 03:00:00");
    options.env["TZ"] = "Asia/Tokyo"; // noon there
    Run({"data.bin", "out"}, options);
    EXPECT_EQ(Read("out.45672.5"), "old");
}

// Characters with no class of control characters: to them a line feed is
// none.
const char* const NoControls = "LC_CTYPE\nupper <U0041>..<U005A>\nlower <U0061>..<U007A>\n"
                               "digit <U0030>..<U0039>\nspace <U0020>\nprint <U0020>..<U007E>\n"
                               "END LC_CTYPE\n";

// A locale's source: en_US but for its decimal point, given as <Uxxxx>,
// and perhaps its characters.
std::string LocaleWithDecimalPoint(const char* point, const char* characters = nullptr)
{
    std::string source = "LC_NUMERIC\ndecimal_point \"";
    source += point;
    source += "\"\nthousands_sep \"\"\ngrouping -1\nEND LC_NUMERIC\n";
    if (characters != nullptr)
        source += characters;
    for (const char* category : {"LC_CTYPE", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES"})
        if (characters == nullptr || std::string_view(category) != "LC_CTYPE")
            source += std::string(category) + "\ncopy \"en_US\"\nEND " + category + "\n";
    return source;
}

struct DecimalPointRow {
    std::string locale; // a locale of the system, or one made from source
    std::string source;
    std::string separator;
    std::string characters = ""; // another locale's characters (LC_CTYPE)
};

const DecimalPointRow DecimalPointRows[] = {
    {"de_DE", "", ","},
    // The two-byte U+066B ARABIC DECIMAL SEPARATOR, taken whole.
    {"ps_AF", "", "\xD9\xAB"},
    // No character where characters are ASCII: its first byte.
    {"ps_AF", "", "\xD9", "C"},
    // A name must stay one name in its folder, on one line.
    {"slash", LocaleWithDecimalPoint("<U002F>"), "."},
    {"newline", LocaleWithDecimalPoint("<U000A>"), "."},
    {"newline-uncontrolled", LocaleWithDecimalPoint("<U000A>", NoControls), "."},
    {"c1control", LocaleWithDecimalPoint("<U0085>"), "."},
    {"delete", LocaleWithDecimalPoint("<U007F>"), "."},
    // Printable, so kept, however odd.
    {"space", LocaleWithDecimalPoint("<U0020>"), " "},
};

// Run once before the program tests, with a limit of its own (ctest's
// fixture test_locales): localedef takes seconds a locale.
TEST(MakeLocales, ForTheTests)
{
    // The system's are in the build machine's byte order (see Run).
    if (std::endian::native == std::endian::big && Emulated() && !MakeLocale("C.UTF-8", "C"))
        std::cout << "localedef could not make C.UTF-8\n";
    for (const DecimalPointRow& row : DecimalPointRows) {
        std::string input = row.locale;
        if (!row.source.empty()) {
            input = TestLocales() + "/" + row.locale + ".source";
            WriteFile(input, row.source);
        }
        if (!MakeLocale(row.locale + ".UTF-8", input))
            std::cout << "localedef could not make " << row.locale << ".UTF-8\n";
    }
}

TEST_F(ProgramTest, DecimalPointComesFromTheLocale)
{
    const std::string locales = TestLocales();
    std::string missing;
    for (const DecimalPointRow& row : DecimalPointRows) {
        const std::string name = row.locale + ".UTF-8";
        if (!std::filesystem::exists(locales + "/" + name)) {
            missing += " " + name;
            continue;
        }
        Clear();
        Write("data.bin", "foo");
        Write("out", "old " + row.locale);
        RunOptions options = FrozenClock("2025-01-15 12:00:00");
        options.env = {{"LOCPATH", locales}, {"LC_ALL", name}};
        if (!row.characters.empty())
            options.env = {{"LOCPATH", locales},
                           {"LC_ALL", ""},
                           {"LC_NUMERIC", name},
                           {"LC_CTYPE", row.characters}};
        const RunResult result = Run({"data.bin", "out"}, options);
        EXPECT_EQ(result.err, "") << row.locale;
        EXPECT_EQ(Read("out.45672" + row.separator + "5"), "old " + row.locale) << row.locale;
    }
    if (!missing.empty())
        GTEST_SKIP() << "rows not run, as localedef could not make" << missing;
}

TEST_F(ProgramTest, DirectoryOutputIsRenamedAside)
{
    for (const char* faults : WithoutNoReplace) {
        Clear();
        Write("data.bin", "foo");
        std::filesystem::create_directory(Path("out"));
        Write("out/inside", "kept");
        RunOptions options = FrozenClock("2025-01-15 12:00:00");
        options.faults = faults;
        const RunResult result = Run({"data.bin", "out"}, options);
        EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "out") + Fine) << faults;
        EXPECT_EQ(Read("out.45672.5/inside"), "kept") << faults;
        EXPECT_EQ(Read("out"), "Zm9v") << faults;
        EXPECT_EQ(Files(), (std::vector<std::string>{"data.bin", "out", "out.45672.5"})) << faults;
    }
}

TEST_F(ProgramTest, ALinkAtTheOutputNameIsRenamedAsideNotItsTarget)
{
    // To a file, or to a folder however its text names one.
    for (const std::string target : {"target", ".", "..", "sub/", "sub/."}) {
        for (const char* faults : WithoutNoReplace) {
            const std::string title = target + " " + faults;
            Clear();
            Write("data.bin", "foo");
            Write("target", "old");
            ASSERT_EQ(mkdir(Path("sub").c_str(), 0700), 0);
            ASSERT_EQ(symlink(target.c_str(), Path("out").c_str()), 0);
            RunOptions options = FrozenClock("2025-01-15 12:00:00");
            options.faults = faults;
            const RunResult result = Run({"data.bin", "out"}, options);
            EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "out") + Fine) << title;
            EXPECT_EQ(result.err, "") << title;
            EXPECT_EQ(Read("out"), "Zm9v") << title;
            EXPECT_EQ(Read("target"), "old") << title;
            std::error_code error;
            EXPECT_EQ(std::filesystem::read_symlink(Path("out.45672.5"), error), target) << title;
            EXPECT_EQ(Files(),
                      (std::vector<std::string>{"data.bin", "out", "out.45672.5", "sub", "target"}))
                << title;
        }
    }
}

TEST_F(ProgramTest, OutputNamedLikeTheInputKeepsTheInputAsBackup)
{
    Write("data.bin", "foo");
    const RunResult result = Run({"data.bin", "data.bin"}, FrozenClock("2025-01-15 12:00:00"));
    EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "data.bin"));
    EXPECT_EQ(result.err, "zandrel: data.bin: cannot open: No such file or directory\n");
    EXPECT_EQ(Files(), std::vector<std::string>{"data.bin.45672.5"});
    EXPECT_EQ(Read("data.bin.45672.5"), "foo");
}

// The backup names of out at noon on 15 January 2025 and in each of the
// nine milliseconds after.
const char* const BackupsAtNoon[] = {
    "out.45672.5",          "out.45672.5000000116", "out.45672.5000000231", "out.45672.5000000347",
    "out.45672.5000000463", "out.45672.5000000579", "out.45672.5000000694", "out.45672.500000081",
    "out.45672.5000000926", "out.45672.5000001042",
};

TEST_F(ProgramTest, ATakenBackupNameIsNeverReplaced)
{
    // The clock stands still but for the pause of a millisecond before each
    // new try: ten tries meet ten names. Also where the file system cannot
    // refuse to replace by itself (renameat2 without RENAME_NOREPLACE, or
    // no renameat2 at all).
    for (const std::string faults : WithoutNoReplace) {
        for (const int taken : {9, 10}) {
            Clear();
            Write("data.bin", "foo");
            Write("out", "old");
            for (int tried = 0; tried < taken; ++tried)
                Write(BackupsAtNoon[tried], "earlier backup");
            RunOptions options = FrozenClock("2025-01-15 12:00:00");
            options.faults = faults;
            const RunResult result = Run({"data.bin", "out"}, options);
            const std::string title = faults + ", " + std::to_string(taken) + " taken";
            for (int tried = 0; tried < taken; ++tried)
                EXPECT_EQ(Read(BackupsAtNoon[tried]), "earlier backup") << title;
            if (taken == 10) {
                EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "out") + Aborted)
                    << title;
                EXPECT_EQ(result.err,
                          "zandrel: out: cannot keep the existing output aside: File exists\n")
                    << title;
                EXPECT_EQ(Read("out"), "old") << title;
                EXPECT_EQ(Files().size(), 12u) << title;
            } else {
                EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "out") + Fine) << title;
                EXPECT_EQ(Read(BackupsAtNoon[9]), "old") << title;
                EXPECT_EQ(Read("out"), "Zm9v") << title;
            }
        }
    }
}

TEST_F(ProgramTest, OutputThatCannotBeRenamedIsLeftIntact)
{
    struct Row {
        std::string out;
        std::string clock;
        std::string why;
        std::string faults = "";
        bool folder = false; // the old output a folder, with a file in it
    };
    const Row rows[] = {
        // The backup name would pass the file system's limit of 255 bytes.
        {std::string(250, 'o'), "", "File name too long"},
        // A moment whose year no calendar of the C library holds.
        {"out", "100000000000000000 0", "Value too large for defined data type"},
        // The name taken for the rename is given back when it fails.
        {"out", "", "Input/output error", "renameat2:1+:EINVAL;renameat:1:EIO"},
        {std::string(250, 'o'), "", "File name too long", "renameat2:1+:EINVAL"},
        {"out", "", "Input/output error", "renameat2:1+:EINVAL;mkdirat:1:EIO", true},
    };
    for (const Row& row : rows) {
        Clear();
        Write("data.bin", "foo");
        const std::string old = row.folder ? row.out + "/old" : row.out;
        if (row.folder)
            std::filesystem::create_directory(Path(row.out));
        Write(old, "old output");
        const RunResult result =
            Run({"data.bin", row.out}, {.faults = row.faults, .clock = row.clock});
        EXPECT_EQ(result.status, 0) << row.why;
        EXPECT_EQ(result.out, Banner() + Announcement("data.bin", row.out) + Aborted) << row.why;
        EXPECT_EQ(result.err, "zandrel: " + row.out +
                                  ": cannot keep the existing output aside: " + row.why + "\n");
        EXPECT_EQ(Read(old), "old output") << row.why;
        EXPECT_EQ(Files(), (std::vector<std::string>{"data.bin", row.out})) << row.why;
    }
}

} // namespace
