#include "RunControl.h"

#include "Characters.h"
#include "Console.h"
#include "ConvertFile.h"
#include "FileExists.h"
#include "OutputPlace.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <string_view>

namespace {

// Run-wide state, written once while the arguments are read.
bool EncodeMode = true;
std::uint8_t ArgOffset = 0;
ByteString InFileName;
ByteString OutFileName;

// argument lower-cased through the locale's wide characters, or empty when
// it is not valid in the locale's multibyte encoding (then it is no keyword).
ByteString LowerCase(std::string_view argument)
{
    ByteString lower;
    std::mbstate_t in{};
    std::mbstate_t out{};
    char buffer[MB_LEN_MAX];
    while (!argument.empty()) {
        wchar_t wide = 0;
        const std::size_t used = FirstCharacter(argument, in, wide);
        if (used == 0)
            return {};
        argument.remove_prefix(used);
        const std::size_t made = std::wcrtomb(
            buffer, static_cast<wchar_t>(std::towlower(static_cast<wint_t>(wide))), &out);
        if (made == static_cast<std::size_t>(-1))
            return {};
        lower.append(buffer, made);
    }
    return lower;
}

void ShowUsage()
{
    WriteLine("[<action>] <infile> [<outfile>]");
    WriteLine("");
    WriteLine("<action>: (default: encode)");
    WriteLine("  encode: \"*encode\" or \"*e\"");
    WriteLine("  decode: \"*decode\" or \"*d\"");
}

// Why the input is not there; a name that looks like an option or an
// action word was likely meant as one.
void ReportMissingInput(std::string_view name, int error)
{
    ByteString why = std::strerror(error);
    if (name.starts_with('-') || name.starts_with('*'))
        why += " (the action words are '*encode', '*decode' and '*help')";
    ReportProblem(name, why);
}

} // namespace

void RunZandrel(int argc, char** argv)
{
    const int count = argc - 1;
    // For scripts and packaging tools: one line, nothing else.
    if (count >= 1 && std::string_view(argv[1]) == "--version") {
        WriteLine("zandrel " ZANDREL_VERSION);
        return;
    }
    WriteLine("zandrel - Base64-De(/En)-Coder");
    WriteLine("");
    if (count < 1) {
        ShowUsage();
        return;
    }
    const ByteString a1 = LowerCase(argv[1]);
    if (a1 == "*help" || a1 == "*h" || std::string_view(argv[1]) == "--help") {
        ShowUsage();
        return;
    }
    if (a1 == "*decode" || a1 == "*d") {
        EncodeMode = false;
        ArgOffset = 1;
    } else if (a1 == "*encode" || a1 == "*e") {
        ArgOffset = 1;
    }
    if (count < ArgOffset + 1) {
        ShowUsage();
        return;
    }
    if (!FileExists(argv[ArgOffset + 1])) {
        const int error = errno;
        WriteLine("infile does not exist");
        ReportMissingInput(argv[ArgOffset + 1], error);
        return;
    }
    InFileName = argv[ArgOffset + 1];
    OutFileName = count >= ArgOffset + 2 ? ByteString(argv[ArgOffset + 2]) : InFileName + ".qx";
    OutputPlace place = LocateOutput(OutFileName, InFileName);
    BackupExistingOutput(place);
    ConvertFile(InFileName, OutFileName, EncodeMode, place);
}
