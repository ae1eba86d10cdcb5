// Runs the fuzz entry point over saved inputs without libFuzzer, so the corpus and any crash
// files are replayed by every test run, under whatever sanitizers that build uses.
//
// Usage: replay_READER [--golden TABLE FOLDER | --write-golden FOLDER] [PATH...]
// --golden also checks every file in FOLDER against TABLE, which holds one line per file: its
// name, then tab-separated, either "ok", its width, its height and a hash of its pixels and
// colour table, or "fails", the message and the reason. FOLDER and TABLE must name the same
// files, so a seed added without its line, or a line whose seed went missing, fails the run.
// --write-golden prints such a table for FOLDER, for review before it replaces the old one.
#include "Exceptions.h"
#include "FuzzReader.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

std::vector<std::uint8_t> Load(const std::filesystem::path& File, bool& Ok)
{
    std::ifstream In(File, std::ios::binary);
    Ok = static_cast<bool>(In);
    const std::vector<char> Raw { std::istreambuf_iterator<char>(In),
        std::istreambuf_iterator<char>() };
    return { Raw.begin(), Raw.end() };
}

bool Replay(const std::filesystem::path& File)
{
    bool Ok = false;
    const std::vector<std::uint8_t> Bytes = Load(File, Ok);
    if (!Ok) {
        std::cerr << "cannot read " << File << '\n';
        return false;
    }
    LLVMFuzzerTestOneInput(Bytes.data(), Bytes.size());
    return true;
}

// 64-bit FNV-1a over the sides, the rows without their fill bytes and the colour table.
class THash {
public:
    void Add(std::uint32_t Value)
    {
        for (int Shift = 0; Shift < 32; Shift += 8)
            Add8(static_cast<std::uint8_t>(Value >> Shift));
    }
    void Add8(std::uint8_t Byte)
    {
        State ^= Byte;
        State *= 0x100000001B3u;
    }
    std::uint64_t Value() const { return State; }

private:
    std::uint64_t State = 0xCBF29CE484222325u;
};

// The table line for one input, without its name.
std::string Outcome(const std::vector<std::uint8_t>& Bytes)
{
    std::ostringstream Line;
    try {
        const TPicture Image = FuzzTargetRead(Bytes);
        THash Hash;
        Hash.Add(static_cast<std::uint32_t>(Image.Width));
        Hash.Add(static_cast<std::uint32_t>(Image.Height));
        for (int Row = 0; Row < Image.Height; ++Row)
            for (int Column = 0; Column < Image.Width; ++Column)
                Hash.Add8(Image.Pixels[static_cast<std::size_t>(Row) * Image.Stride()
                    + static_cast<std::size_t>(Column)]);
        for (const std::uint32_t Colour : Image.Colours)
            Hash.Add(Colour);
        char Hex[17];
        std::snprintf(Hex, sizeof Hex, "%016llx", static_cast<unsigned long long>(Hash.Value()));
        Line << "ok\t" << Image.Width << '\t' << Image.Height << '\t' << Hex;
    } catch (const EBitmapError& Failure) {
        Line << "fails\t" << Failure.what() << '\t' << Failure.Reason();
    }
    return Line.str();
}

std::map<std::string, std::string> OutcomesIn(const std::filesystem::path& Folder, bool& Ok)
{
    std::map<std::string, std::string> Outcomes;
    for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
        if (!Entry.is_regular_file())
            continue;
        bool Read = false;
        const std::vector<std::uint8_t> Bytes = Load(Entry.path(), Read);
        if (!Read) {
            std::cerr << "cannot read " << Entry.path() << '\n';
            Ok = false;
            continue;
        }
        Outcomes[Entry.path().filename().string()] = Outcome(Bytes);
    }
    return Outcomes;
}

bool CheckGolden(const std::filesystem::path& Table, const std::filesystem::path& Folder)
{
    std::ifstream In(Table);
    if (!In) {
        std::cerr << "cannot read " << Table << '\n';
        return false;
    }
    std::map<std::string, std::string> Expected;
    std::string Line;
    while (std::getline(In, Line)) {
        const std::size_t Tab = Line.find('\t');
        if (Line.empty() || Line[0] == '#')
            continue;
        if (Tab == std::string::npos) {
            std::cerr << Table << ": a line without a tab: " << Line << '\n';
            return false;
        }
        Expected[Line.substr(0, Tab)] = Line.substr(Tab + 1);
    }
    bool Ok = true;
    const std::map<std::string, std::string> Actual = OutcomesIn(Folder, Ok);
    for (const auto& [Name, Want] : Expected) {
        const auto Found = Actual.find(Name);
        if (Found == Actual.end()) {
            std::cerr << Name << ": in the table but not in " << Folder << '\n';
            Ok = false;
        } else if (Found->second != Want) {
            std::cerr << Name << ": expected\n    " << Want << "\n  got\n    " << Found->second
                      << '\n';
            Ok = false;
        }
    }
    for (const auto& [Name, Got] : Actual)
        if (!Expected.count(Name)) {
            std::cerr << Name << ": no line in " << Table << "; it would be\n"
                      << Name << '\t' << Got << '\n';
            Ok = false;
        }
    std::cout << "checked " << Actual.size() << " inputs against " << Table.filename() << '\n';
    return Ok;
}

} // namespace

int main(int argc, char** argv)
{
    std::size_t Replayed = 0;
    bool Failed = false;
    int First = 1;
    if (argc >= 3 && std::strcmp(argv[1], "--write-golden") == 0) {
        bool Ok = true;
        for (const auto& [Name, Got] : OutcomesIn(argv[2], Ok))
            std::cout << Name << '\t' << Got << '\n';
        return Ok ? 0 : 1;
    }
    if (argc >= 4 && std::strcmp(argv[1], "--golden") == 0) {
        Failed = !CheckGolden(argv[2], argv[3]);
        First = 3;
    }
    for (int I = First; I < argc; ++I) {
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
