// zandrel's reads and writes without its conversion: 960 bytes in, then
// one write of the size a converted chunk has (1280 to encode, 720 to
// decode), into a newly created file as zandrel's own output is.
// Usage: io_floor encode|decode IN OUT
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 4)
        return 2;
    const std::size_t outSize = std::strcmp(argv[1], "decode") == 0 ? 720 : 1280;
    const int in = open(argv[2], O_RDONLY);
    const int out = open(argv[3], O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (in < 0 || out < 0)
        return 1;
    std::string chunk(960, '\0');
    const std::string converted(outSize, 'A');
    ssize_t got = 0;
    while ((got = read(in, chunk.data(), chunk.size())) > 0)
        if (write(out, converted.data(), converted.size()) < 0)
            return 1;
    close(out);
    close(in);
    return got < 0 ? 1 : 0;
}
