/*
 * Recognises a Qt log message by its fixed opening words and cuts the detail out of its quotes or
 * its closing reason. Text with no known opening yields Other and an empty detail. The plugin list
 * is found separately, by a marker anywhere in the text. Nothing is kept between calls.
 */
#include "QtWords.h"

#include <cctype>

namespace {

bool StartsWith(const std::string& Text, const char* Prefix)
{
    // Searching backwards from position 0 can match only there, so the rest is never scanned.
    return Text.rfind(Prefix, 0) == 0;
}

// The text between the first two double quotes of Text, or nothing.
std::string Quoted(const std::string& Text)
{
    const std::size_t Open = Text.find('"');
    // A missing first quote is passed on as npos, since npos + 1 would wrap to 0.
    const std::size_t Close = Open == std::string::npos ? Open : Text.find('"', Open + 1);
    return Close == std::string::npos ? std::string() : Text.substr(Open + 1, Close - Open - 1);
}

// The system's reason Qt gives in parentheses at the end, or after the last ": ".
std::string Reason(const std::string& Text)
{
    if (!Text.empty() && Text.back() == ')') {
        const std::size_t Open = Text.rfind('(');
        // Drops both parentheses: "error (11)" has size 10 and Open 6, giving 2 characters from 7,
        // "11".
        if (Open != std::string::npos)
            return Text.substr(Open + 1, Text.size() - Open - 2);
    }
    const std::size_t Colon = Text.rfind(": ");
    return Colon == std::string::npos ? std::string() : Text.substr(Colon + 2);
}

} // namespace

TQtWords ReadQtMessage(const std::string& Text)
{
    if (StartsWith(Text, "Could not find the Qt platform plugin "))
        return { TQtNotice::PluginMissing, Quoted(Text) };
    if (StartsWith(Text, "Could not load the Qt platform plugin "))
        return { TQtNotice::PluginFailed, Quoted(Text) };
    if (StartsWith(Text, "QThread::start: Thread creation error"))
        return { TQtNotice::ThreadFailed, Reason(Text) };
    // Must precede the shorter opening below, which matches this message too.
    if (StartsWith(Text, "The Wayland connection broke during blocking read event"))
        return { TQtNotice::WaylandBrokeWhileWaiting, {} };
    if (StartsWith(Text, "The Wayland connection broke"))
        return { TQtNotice::WaylandBroke, {} };
    if (StartsWith(Text, "The Wayland connection experienced a fatal error"))
        return { TQtNotice::WaylandFailed, Reason(Text) };
    return {};
}

std::string AvailablePlugins(const std::string& Fatal)
{
    const std::string Marker = "Available platform plugins are: ";
    const std::size_t At = Fatal.find(Marker);
    std::string Available
        = At == std::string::npos ? std::string() : Fatal.substr(At + Marker.size());
    // Strips the sentence's end, so "a, b.\n" gives "a, b"; the cast keeps negative chars out of
    // isspace, where they are undefined.
    while (!Available.empty()
        && (Available.back() == '.' || std::isspace(static_cast<unsigned char>(Available.back()))))
        Available.pop_back();
    return Available;
}
