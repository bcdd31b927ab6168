// Keeping an existing output: the backup name, and never losing a file.
#include "Harness.h"

#include <filesystem>
#include <sys/stat.h>

namespace {

// Loaded into the program under test through LD_PRELOAD, so that its calls for the time are
// answered by the library. The path holds for one directory layout only; BackupTest skips its
// tests where the file is missing.
const char* const FakeTimeLibrary = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// Options that stop the clock at moment ("2025-01-15 14:23:45.678", UTC).
RunOptions FrozenClock(const std::string& moment)
{
    // A moment given bare stands still for the whole run; with a leading '@' libfaketime starts
    // the clock there and lets it run on. TZ is UTC unless a test overwrites the entry afterwards.
    RunOptions options;
    options.env = {{"LD_PRELOAD", FakeTimeLibrary},
                   {"FAKETIME", moment},
                   {"TZ", "UTC"},
                   // A sanitized build wants its runtime first; the preload is fine.
                   {"ASAN_OPTIONS", "verify_asan_link_order=0"}};
    return options;
}

// GTEST_SKIP returns from SetUp, so without the library neither the base class's SetUp nor the
// test body runs. Tests that need no fixed clock use ProgramTest directly.
class BackupTest : public ProgramTest {
  protected:
    void SetUp() override
    {
        if (!std::filesystem::exists(FakeTimeLibrary))
            GTEST_SKIP() << "libfaketime not found (Debian package faketime)";
        ProgramTest::SetUp();
    }
};

TEST_F(BackupTest, ExistingOutputIsRenamedUnderTheLocalDateSerial)
{
    // The serial is a day count with the time of day as its fraction: 14:23:45.678 is 51825.678
    // seconds, and divided by 86400 that gives .5998342361. Midnight has no fraction, so its name
    // carries no decimal point either.
    const std::pair<std::string, std::string> rows[] = {
        {"2025-01-15 14:23:45.678", "45672.5998342361"},
        {"2025-01-15 12:00:00", "45672.5"},
        {"2025-01-15 00:00:00", "45672"},
    };
    for (const auto& [moment, serial] : rows) {
        // Files() is compared whole below, so a backup left by the row before would fail this one.
        Clear();
        Write("data.bin", "foo");
        Write("data.bin.qx", "old");
        const RunResult result = Run({"data.bin"}, FrozenClock(moment));
        EXPECT_EQ(result.out,
                  Banner() + Announcement("data.bin", "data.bin.qx") + "everything fine\n");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(Files(),
                  (std::vector<std::string>{"data.bin", "data.bin.qx", "data.bin.qx." + serial}));
        EXPECT_EQ(Read("data.bin.qx." + serial), "old");
        EXPECT_EQ(Read("data.bin.qx"), "Zm9v");
    }
}

TEST_F(BackupTest, LocalTimeZoneCounts)
{
    Write("data.bin", "foo");
    Write("out", "old");
    RunOptions options = FrozenClock("2025-01-15 12:00:00");
    // Replaces the UTC set by FrozenClock. A serial worked out in UTC would come from 03:00 and
    // end in .125 instead of .5.
    options.env["TZ"] = "Asia/Tokyo"; // the fake moment is local time
    Run({"data.bin", "out"}, options);
    EXPECT_EQ(Read("out.45672.5"), "old");
}

TEST_F(BackupTest, DecimalPointComesFromTheLocale)
{
    // A comma, and the two-byte U+066B ARABIC DECIMAL SEPARATOR taken whole.
    const std::pair<std::string, std::string> rows[] = {{"de_DE", "45672,5"},
                                                        {"ps_AF", "45672\xD9\xAB"
                                                                  "5"}};
    // The locales are built inside the test's own directory and found through LOCPATH, so none has
    // to be installed. The rows need no Clear between them: their separators differ, so the second
    // backup name is still free.
    const std::string locales = Path("locales");
    std::filesystem::create_directory(locales);
    for (const auto& [locale, serial] : rows) {
        const std::string name = locale + ".UTF-8";
        if (std::system(("localedef -i " + locale + " -f UTF-8 '" + locales + "/" + name +
                         "' >/dev/null 2>&1")
                            .c_str()) != 0)
            GTEST_SKIP() << "localedef could not make " << name;
        Write("data.bin", "foo");
        Write("out", "old " + locale);
        RunOptions options = FrozenClock("2025-01-15 12:00:00");
        options.env["LOCPATH"] = locales;
        options.env["LC_ALL"] = name;
        Run({"data.bin", "out"}, options);
        EXPECT_EQ(Read("out." + serial), "old " + locale);
    }
}

TEST_F(BackupTest, DirectoryOutputIsRenamedAside)
{
    Write("data.bin", "foo");
    std::filesystem::create_directory(Path("out"));
    // A file inside shows that the directory was moved whole, not emptied or replaced.
    Write("out/inside", "kept");
    const RunResult result = Run({"data.bin", "out"}, FrozenClock("2025-01-15 12:00:00"));
    EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "out") + "everything fine\n");
    EXPECT_EQ(Read("out.45672.5/inside"), "kept");
    EXPECT_EQ(Read("out"), "Zm9v");
}

TEST_F(BackupTest, OutputNamedLikeTheInputKeepsTheInputAsBackup)
{
    Write("data.bin", "foo");
    // The existing output is moved aside before the input is opened. Here both are one file, so
    // the open finds nothing and the run ends without a verdict line, but the data survives under
    // the backup name.
    const RunResult result = Run({"data.bin", "data.bin"}, FrozenClock("2025-01-15 12:00:00"));
    EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "data.bin"));
    EXPECT_EQ(Files(), std::vector<std::string>{"data.bin.45672.5"});
    EXPECT_EQ(Read("data.bin.45672.5"), "foo");
}

TEST_F(BackupTest, ATakenBackupNameIsNeverReplaced)
{
    Write("data.bin", "foo");
    Write("out", "old");
    Write("out.45672.5", "earlier backup");
    const RunResult result = Run({"data.bin", "out"}, FrozenClock("2025-01-15 12:00:00"));
    // The clock stands still, so every retry meets the same name.
    EXPECT_EQ(result.out, Banner() + Announcement("data.bin", "out") +
                              "an error has occured - action aborted\n");
    EXPECT_EQ(Files(), (std::vector<std::string>{"data.bin", "out", "out.45672.5"}));
    EXPECT_EQ(Read("out"), "old");
    EXPECT_EQ(Read("out.45672.5"), "earlier backup");

    // A clock that moves finds a free name.
    const RunResult moving = Run({"data.bin", "out"}, FrozenClock("@2025-01-15 12:00:00"));
    EXPECT_EQ(moving.out, Banner() + Announcement("data.bin", "out") + "everything fine\n");
    EXPECT_EQ(Read("out.45672.5"), "earlier backup");
    // The input, the new output, the earlier backup and the new one. The new name depends on the
    // moment of the retry that succeeded, so only the count is fixed.
    EXPECT_EQ(Files().size(), 4u);
}

// Needs no fixed clock: 250 characters, a dot and a five-digit serial already make 256.
TEST_F(ProgramTest, OutputThatCannotBeRenamedIsLeftIntact)
{
    // The backup name would pass the file system's limit of 255 bytes.
    const std::string out(250, 'o');
    Write("data.bin", "foo");
    Write(out, "old output");
    const RunResult result = Run({"data.bin", out});
    // The exit status is 0 although the action was aborted; the failure shows only in the text.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              Banner() + Announcement("data.bin", out) + "an error has occured - action aborted\n");
    EXPECT_EQ(Read(out), "old output");
    EXPECT_EQ(Files(), (std::vector<std::string>{"data.bin", out}));
}

} // namespace
