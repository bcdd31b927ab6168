#include "Base64Forms.h"

namespace base64u {
namespace {

// The width of the form in use; -1 until the first call chooses it.
int WidthInUse = -1;

int AskProcessor()
{
#ifdef BASE64U_HAVE_LANES
    __builtin_cpu_init();
    // The compiler's check includes the system's keeping of the registers.
    if (static_cast<bool>(__builtin_cpu_supports("avx512f")) &&
        static_cast<bool>(__builtin_cpu_supports("avx512bw")) &&
        static_cast<bool>(__builtin_cpu_supports("avx512vl")) &&
        static_cast<bool>(__builtin_cpu_supports("avx512vbmi")))
        return 64;
    if (static_cast<bool>(__builtin_cpu_supports("avx2")))
        return 32;
    if (static_cast<bool>(__builtin_cpu_supports("ssse3")))
        return 16;
#endif
    return 0;
}

} // namespace

int LaneWidth()
{
    static const int width = AskProcessor();
    return width;
}

bool UseLaneWidth(int width)
{
    if ((width != 0 && width != 16 && width != 32 && width != 64) || width > LaneWidth())
        return false;
    WidthInUse = width;
    return true;
}

int LaneWidthInUse()
{
    if (WidthInUse < 0)
        WidthInUse = LaneWidth();
    return WidthInUse;
}

namespace {

// Where the first call chooses.
[[gnu::cold, gnu::noinline]] void Choose()
{
    LaneWidthInUse();
}

} // namespace

// The bulk work of the form in use: this one switch chooses for both
// directions.
std::size_t EncodeRounds([[maybe_unused]] const std::uint8_t* in, [[maybe_unused]] std::size_t n,
                         [[maybe_unused]] char* out)
{
    if (WidthInUse < 0) [[unlikely]]
        Choose();
    switch (WidthInUse) {
#ifdef BASE64U_HAVE_LANES
    case 64:
        return EncodeVbmi(in, n, out);
    case 32:
        return EncodeAvx2(in, n, out);
    case 16:
        return EncodeSsse3(in, n, out);
#endif
    default:
        return 0; // the portable form: the group-wise code does all
    }
}

std::size_t DecodeRounds([[maybe_unused]] LaneAlphabet alphabet,
                         [[maybe_unused]] const std::uint8_t* in, [[maybe_unused]] std::size_t n,
                         [[maybe_unused]] char* out)
{
    if (WidthInUse < 0) [[unlikely]]
        Choose();
    switch (WidthInUse) {
#ifdef BASE64U_HAVE_LANES
    case 64:
        return DecodeVbmi(alphabet, in, n, out);
    case 32:
        return DecodeAvx2(alphabet, in, n, out);
    case 16:
        return DecodeSsse3(alphabet, in, n, out);
#endif
    default:
        return 0;
    }
}

} // namespace base64u
