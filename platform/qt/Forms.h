// TApplication, TForm and TTrackBar: the application object (Application.cpp), the window and
// the slider (Forms.cpp, FormWidget.cpp). Why they work as they do: doc/forms.md.
//
// TApplication
//   Maps to:  QApplication, with a run loop of our own over QAbstractEventDispatcher.
//   Ours:     the idle handler and its Done flag; the error box; a failure or a window that
//             cannot be drawn ends the program with exit status 1, as do a display that cannot
//             be opened, a thread Qt cannot start, a Wayland compositor that goes away and a
//             shortage of memory anywhere, each with a line of its own (Qt's words: QtWords.h).
//   Left out: exec(), quit() and lastWindowClosed, which need Qt's own loop.
// TForm
//   Maps to:  a top-level QWidget; Left, Top, Width, Height are its outer bounds when restored.
//   Ours:     Ctrl+Q closes it; its drawing surface keeps the last picture for repaints; a
//             screen reader finds it as a frame named by its caption, holding the picture last
//             drawn as an image named after the picture's file, described as the form says;
//             mouse and wheel events in device pixels, as the picture is drawn; KeyPreview
//             shows the form every key before the focused control; OnDropFiles takes files
//             dropped on the window.
//   Left out: the font, form files, forms other than the main one, modal forms.
// TTrackBar
//   Maps to:  a horizontal QSlider owned by the form's widget; LineSize and PageSize are its
//             single and page steps.
//   Ours:     its top-left stays at its device pixel at any scale; AccessibleName and
//             AccessibleDescription, what a screen reader says of it.
//   Left out: ThumbLength, Frequency, TickMarks and the selection range (no ticks are drawn).
// TLabel
//   Maps to:  a QLabel owned by the form's widget, one line of text in the form's text colour
//             opposite its background.
//   Ours:     its top-left stays at its device pixel at any scale, as the slider's does.
//   Left out: fonts, alignment, word wrap, autosize (it takes the width it is given).
// TOpenDialog
//   Maps to:  QFileDialog::getOpenFileName, filtered by MIME types, with "All files" last.
//   Ours:     one filter that takes every type given, first.
//   Left out: several files, options, the initial folder (the current one).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class TCanvas;
class TForm;

class TObject {
public:
    virtual ~TObject() = default;
};

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TIdleEvent = std::function<void(TObject* Sender, bool& Done)>;

// The modifier keys and buttons held during an input event, as a set of bits.
using TShiftState = unsigned;
inline constexpr TShiftState ssShift = 1;
inline constexpr TShiftState ssAlt = 2;
inline constexpr TShiftState ssCtrl = 4;
inline constexpr TShiftState ssLeft = 8; // The left mouse button.

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
// X, Y in device pixels of the client area, as the picture is drawn.
using TMouseEvent
    = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;
// WheelDelta in eighths of a degree, 120 for one notch of most wheels, above 0 turned away from
// the user. Handled, false on the way in, says whether the form used it.
using TMouseWheelEvent = std::function<void(
    TObject* Sender, TShiftState Shift, int WheelDelta, int X, int Y, bool& Handled)>;
// Key: a printable key's upper-case character ('F', '-', '+'), or one of the vk codes below;
// setting it to 0 keeps the key from the focused control.
using TKeyEvent = std::function<void(TObject* Sender, int& Key, TShiftState Shift)>;
inline constexpr int vkLeft = 0x25;
inline constexpr int vkUp = 0x26;
inline constexpr int vkRight = 0x27;
inline constexpr int vkDown = 0x28;
using TDropFilesEvent
    = std::function<void(TObject* Sender, const std::vector<std::string>& FileNames)>;

using TColor = std::uint32_t; // 0xRRGGBB
inline constexpr TColor clBlack = 0x000000;

enum class TWindowState { wsNormal, wsMaximized };

class TApplication : public TObject {
public:
    TApplication();
    ~TApplication() override;

    // Connects to the display. When none can be opened, says in one line on standard error what
    // failed (no such platform plugin, no Wayland compositor, no X server) and ends the process
    // with exit status 1. Takes Qt's own options (-platform NAME and the like) out of the
    // arguments. The program's icon is the resource MainIconResource, if it
    // embeds one: MainIconSide x MainIconSide pixels, each as the bytes R, G, B, A.
    void Initialize(int& Argc, char** Argv);
    static constexpr const char* MainIconResource = ":/MAINICON";
    static constexpr int MainIconSide = 64;

    // Opens /dev/null on any of descriptors 0, 1 and 2 that is closed, so that nothing opened
    // later (the display's connection first) is taken for standard input, output or error.
    // Initialize does it first; a program that reads its command line earlier calls it first.
    static void OpenStandardFiles();

    // The first form created becomes the main form; its OnCreate runs before this returns.
    template <typename TFormClass>
    void CreateForm(TFormClass*& Reference)
    {
        Reference = new TFormClass();
        AddForm(Reference);
    }

    // Shows the main form and processes messages until the application ends; returns the exit
    // status: 0, or 1 after a failure was reported.
    int Run();

    // Processes every pending message and returns when none is left.
    void ProcessMessages();
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // The standard error box: the message, with "." added unless it ends in one (or in a
    // character ordered before it), an error icon and an OK button; the same text goes to
    // standard error as "TITLE: TEXT". When the failure carries a reason, a second line
    // follows there, "TITLE: FILE: REASON", or "TITLE: REASON" when it concerns no file.
    // Where the platform draws for nobody (offscreen, minimal) the box is left out, since nobody
    // could close it, unless BoxesUnseen is set, as tests that close the boxes themselves do.
    void ShowException(const std::exception& Failure);
    static std::string ExceptionText(const std::string& Message);
    bool BoxesUnseen = false;

    // The name of the program file without its folder, cut at its first ".", with every
    // character after the first in lower case.
    std::string Title() const;

    TForm* MainForm() const { return FMainForm; }
    TIdleEvent OnIdle;

private:
    void AddForm(TForm* Form);
    bool ProcessPass(bool Wait);

    struct TImpl;
    std::unique_ptr<TImpl> Impl;
    TForm* FMainForm = nullptr;
    bool FTerminated = false;
    int ExitCode = 0;
};

extern TApplication* Application;

class TForm : public TObject {
public:
    TForm();
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    void SetName(const std::string& Value);
    void SetCaption(const std::string& Value);
    std::string Caption() const;
    void SetColor(TColor Value);
    TColor Color() const { return FColor; }
    void SetWindowState(TWindowState Value);
    TWindowState WindowState() const;
    void SetBounds(int Left, int Top, int Width, int Height);

    // The surface the window shows. Drawings stay on it until drawn over, also when the window
    // is covered and uncovered.
    TCanvas* Canvas();

    void Show();
    void Close();

    // What a screen reader says of the picture beside its name; empty, the file's path.
    void SetPictureDescription(const std::string& Value);

    TNotifyEvent OnCreate;
    TMouseEvent OnMouseDown;
    TMouseMoveEvent OnMouseMove;
    TMouseEvent OnMouseUp;
    TMouseWheelEvent OnMouseWheel;
    bool KeyPreview = false;
    TKeyEvent OnKeyDown;
    TDropFilesEvent OnDropFiles;

    struct TImpl;
    TImpl& Internals() { return *Impl; }

private:
    friend class TApplication;
    void DoCreate();

    std::unique_ptr<TImpl> Impl;
    TColor FColor = 0xF0F0F0;
};

enum class TTrackBarOrientation { trHorizontal };
enum class TTickStyle { tsNone };

class TTrackBar : public TObject {
public:
    explicit TTrackBar(TForm* Parent);
    ~TTrackBar() override;
    TTrackBar(const TTrackBar&) = delete;
    TTrackBar& operator=(const TTrackBar&) = delete;

    void SetBounds(int Left, int Top, int Width, int Height);
    void SetMin(int Value);
    void SetMax(int Value);
    void SetPosition(int Value);
    int Position() const;
    void SetOrientation(TTrackBarOrientation Value);
    void SetTickStyle(TTickStyle Value);
    void SetLineSize(int Value);
    void SetPageSize(int Value);
    // The first control in tab order takes the keyboard focus when the form is shown.
    void SetTabOrder(int Value);
    // What a screen reader says the control is and what it does; its value is the position.
    void SetAccessibleName(const std::string& Value);
    void SetAccessibleDescription(const std::string& Value);

    TNotifyEvent OnChange;

    struct TImpl;
    TImpl& Internals() { return *Impl; }

private:
    std::unique_ptr<TImpl> Impl;
};

class TLabel : public TObject {
public:
    explicit TLabel(TForm* Parent);
    ~TLabel() override;
    TLabel(const TLabel&) = delete;
    TLabel& operator=(const TLabel&) = delete;

    void SetBounds(int Left, int Top, int Width, int Height);
    void SetCaption(const std::string& Value);
    std::string Caption() const;
    void SetVisible(bool Value);
    bool Visible() const;

    struct TImpl;
    TImpl& Internals() { return *Impl; }

private:
    std::unique_ptr<TImpl> Impl;
};

class TOpenDialog : public TObject {
public:
    explicit TOpenDialog(TForm* Owner);

    std::string Title;
    // The types offered, as MIME types; "All files" comes after them.
    std::vector<std::string> MimeTypes;
    // The name the types go by together, first in the list: "Pictures".
    std::string AllTypesName;

    // Asks for a file; false when the user cancels.
    bool Execute();
    const std::string& FileName() const { return FFileName; }

private:
    TForm* FOwner;
    std::string FFileName;
};
