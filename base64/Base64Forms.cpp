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

// LaneWidthInUse, with no call once the form is chosen: the rounds ask
// for it at every chunk.
inline int FormInUse()
{
    return WidthInUse >= 0 ? WidthInUse : LaneWidthInUse();
}

} // namespace

// The portable form has no rounds of its own: the group-wise code does all
// (and all there is, where no other form is built).
std::size_t EncodeRounds([[maybe_unused]] const std::uint8_t* in, [[maybe_unused]] std::size_t n,
                         [[maybe_unused]] char*& end)
{
    switch (FormInUse()) {
#ifdef BASE64U_HAVE_LANES
    case 32:
        return EncodeAvx2(in, n, end);
    case 16:
        return EncodeSsse3(in, n, end);
#endif
    default:
        return 0;
    }
}

std::size_t DecodeRounds([[maybe_unused]] const std::uint8_t* in, [[maybe_unused]] std::size_t n,
                         [[maybe_unused]] char*& end)
{
    switch (FormInUse()) {
#ifdef BASE64U_HAVE_LANES
    case 32:
        return DecodeAvx2(in, n, end);
    case 16:
        return DecodeSsse3(in, n, end);
#endif
    default:
        return 0;
    }
}

} // namespace base64u
