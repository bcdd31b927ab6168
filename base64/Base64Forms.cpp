#include "Base64Forms.h"

#include "Base64Lanes.h"

namespace base64u {
namespace {

// The width of the form in use; -1 until the first call chooses it.
int WidthInUse = -1;

int AskProcessor()
{
#ifdef BASE64U_HAVE_LANES
    __builtin_cpu_init();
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
    if ((width != 0 && width != 16 && width != 32) || width > LaneWidth())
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

// The bulk work of the form in use, which this one switch chooses for
// both directions.
template <bool Encoding>
std::size_t Rounds([[maybe_unused]] const std::uint8_t* in, [[maybe_unused]] std::size_t n,
                   [[maybe_unused]] char* out)
{
    if (WidthInUse < 0) [[unlikely]]
        LaneWidthInUse(); // the first call chooses
    switch (WidthInUse) {
#ifdef BASE64U_HAVE_LANES
    case 32:
        return Encoding ? EncodeAvx2(in, n, out) : DecodeAvx2(in, n, out);
    case 16:
        return Encoding ? EncodeSsse3(in, n, out) : DecodeSsse3(in, n, out);
#endif
    default:
        return 0; // the portable form: the group-wise code does all
    }
}

} // namespace

std::size_t EncodeRounds(const std::uint8_t* in, std::size_t n, char* out)
{
    return Rounds<true>(in, n, out);
}

std::size_t DecodeRounds(const std::uint8_t* in, std::size_t n, char* out)
{
    return Rounds<false>(in, n, out);
}

} // namespace base64u
