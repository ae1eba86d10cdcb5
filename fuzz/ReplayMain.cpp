// Runs the fuzz entry point over saved inputs without libFuzzer, so the corpus and any crash
// files are replayed by every test run, under whatever sanitizers that build uses.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

bool Replay(const std::filesystem::path& File)
{
    std::ifstream In(File, std::ios::binary);
    if (!In) {
        std::cerr << "cannot read " << File << '\n';
        return false;
    }
    const std::vector<char> Raw { std::istreambuf_iterator<char>(In),
        std::istreambuf_iterator<char>() };
    const std::vector<std::uint8_t> Bytes(Raw.begin(), Raw.end());
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t Replayed = 0;
    bool Failed = false;
    for (int I = 1; I < argc; ++I) {
        const std::filesystem::path Arg(argv[I]);
        std::error_code Error;
        if (std::filesystem::is_directory(Arg, Error)) {
            for (const auto& Entry : std::filesystem::recursive_directory_iterator(Arg)) {
                if (!Entry.is_regular_file())
                    continue;
                if (Replay(Entry.path()))
                    ++Replayed;
                else
                    Failed = true;
            }
        } else if (std::filesystem::is_regular_file(Arg, Error)) {
            if (Replay(Arg))
                ++Replayed;
            else
                Failed = true;
        } else {
            std::cerr << "no such file or folder: " << Arg << '\n';
            Failed = true;
        }
    }
    std::cout << "replayed " << Replayed << " inputs\n";
    // A corpus that went missing would otherwise pass in silence.
    return Failed || Replayed == 0 ? 1 : 0;
}
