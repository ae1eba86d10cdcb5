// QtWords: the one place that reads Qt's own words.
// Maps to: the text of a few of Qt's log messages, which say things Qt offers no status or
//          call for: which platform plugin could not be found or started, which plugins there
//          are, that a thread could not be started, that the Wayland connection broke.
// Ours:    what each means to the program. Qt's next release may word them otherwise:
//          tests/platform/QtWordsTest.cpp makes the Qt it runs on say each one and fails, naming
//          the message, as soon as one is no longer understood; the Wayland ones, which take a
//          compositor, tests/e2e/wayland.
// Left out: every other message, which is Qt's to print.
#pragma once

#include <string>

enum class TQtNotice {
    Other,
    PluginMissing, // No platform plugin of that name; Detail is the name.
    PluginFailed, // The plugin is there but could not start; Detail is its name.
    ThreadFailed, // A thread of Qt's could not be started; Detail is the system's reason.
    WaylandBroke, // The compositor closed the connection; Qt may reconnect.
    WaylandBrokeWhileWaiting, // The same while Qt waited for a buffer; Qt ends the process.
    WaylandFailed, // The Wayland connection failed otherwise; Detail is the system's reason.
};

struct TQtWords {
    TQtNotice Notice = TQtNotice::Other;
    std::string Detail;
};

// What one of Qt's messages says, of the notices above.
TQtWords ReadQtMessage(const std::string& Text);

// The plugins Qt's fatal message for a missing platform plugin lists, "a, b, c", or empty.
std::string AvailablePlugins(const std::string& Fatal);
