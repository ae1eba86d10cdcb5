// What a screen reader finds of a form: the window as an application's frame, with the picture
// its canvas shows as an image named after its file, beside the form's controls.
//
// The picture is painted straight onto the form's widget, so it has no widget of its own for
// Qt to describe; it is an accessible object without one, a child of the form's.
#include "Forms_p.h"

#include <QAccessible>
#include <QAccessibleWidget>

#include <filesystem>

namespace {

class TPictureAccessible : public QAccessibleInterface {
public:
    explicit TPictureAccessible(TFormWidget* Owner)
        : Form(Owner)
    {
    }

    bool isValid() const override { return !Form.isNull(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return Form ? Form->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override
    {
        return Form ? QAccessible::queryAccessibleInterface(Form.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    void setText(QAccessible::Text, const QString&) override { }
    QAccessible::Role role() const override { return QAccessible::Graphic; }

    // The file's name says which picture it is; its description gives the whole path.
    QString text(QAccessible::Text Kind) const override
    {
        if (!Form)
            return {};
        const std::string& Path = Form->Kept.SourcePath;
        switch (Kind) {
        case QAccessible::Name:
            return QString::fromStdString(std::filesystem::path(Path).filename().string());
        case QAccessible::Description:
            return QString::fromStdString(
                Form->PictureDescription.empty() ? Path : Form->PictureDescription);
        default:
            return {};
        }
    }

    // In screen coordinates, as Qt's accessibility wants every rectangle; the picture keeps
    // its size in device pixels.
    QRect rect() const override
    {
        if (!Form || Form->Kept.Pixels.empty())
            return {};
        const qreal Ratio = Form->devicePixelRatioF();
        return QRect(Form->mapToGlobal(Form->Kept.Origin),
            QSize(qCeil(Form->Kept.Width / Ratio), qCeil(Form->Kept.Height / Ratio)));
    }

    QAccessible::State state() const override
    {
        QAccessible::State State;
        State.invisible = !Form || !Form->isVisible() || Form->Kept.Pixels.empty();
        return State;
    }

private:
    QPointer<TFormWidget> Form;
};

// A form is a top-level window, which a desktop knows as a frame named by its caption; Qt
// would describe a bare widget as a filler. Its first child is the picture.
class TFormAccessible : public QAccessibleWidget {
public:
    explicit TFormAccessible(TFormWidget* Owner)
        : QAccessibleWidget(Owner, QAccessible::Window)
        , Form(Owner)
    {
    }
    ~TFormAccessible() override
    {
        if (PictureId)
            QAccessible::deleteAccessibleInterface(PictureId);
    }
    TFormAccessible(const TFormAccessible&) = delete;
    TFormAccessible& operator=(const TFormAccessible&) = delete;

    QAccessibleInterface* Picture() const
    {
        if (!PictureId)
            PictureId = QAccessible::registerAccessibleInterface(new TPictureAccessible(Form));
        return QAccessible::accessibleInterface(PictureId);
    }

    // The controls, but for the labels: each says again what the picture's description says.
    QList<QWidget*> Controls() const
    {
        QList<QWidget*> Found;
        for (QObject* Child : Form->children()) {
            auto* Control = qobject_cast<QWidget*>(Child);
            if (Control && !Control->isWindow() && !dynamic_cast<TLabelWidget*>(Control))
                Found << Control;
        }
        return Found;
    }

    int childCount() const override { return static_cast<int>(Controls().size()) + 1; }
    QAccessibleInterface* child(int Index) const override
    {
        if (Index == 0)
            return Picture();
        const QList<QWidget*> Found = Controls();
        return Index > 0 && Index <= Found.size()
            ? QAccessible::queryAccessibleInterface(Found[Index - 1])
            : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* Child) const override
    {
        if (!Child)
            return -1;
        if (Child == Picture())
            return 0;
        const qsizetype Index = Controls().indexOf(qobject_cast<QWidget*>(Child->object()));
        return Index < 0 ? -1 : static_cast<int>(Index) + 1;
    }
    // The controls lie over the form, so they come before the picture.
    QAccessibleInterface* childAt(int X, int Y) const override
    {
        QAccessibleInterface* Control = QAccessibleWidget::childAt(X, Y);
        if (Control && !dynamic_cast<TLabelWidget*>(Control->object()))
            return Control;
        QAccessibleInterface* Shown = Picture();
        return Shown->rect().contains(X, Y) ? Shown : nullptr;
    }

private:
    TFormWidget* Form;
    mutable QAccessible::Id PictureId = 0;
};

QAccessibleInterface* FormAccessibleFactory(const QString&, QObject* Object)
{
    if (auto* Form = dynamic_cast<TFormWidget*>(Object))
        return new TFormAccessible(Form);
    return nullptr;
}

} // namespace

void InstallFormAccessibility()
{
    QAccessible::installFactory(FormAccessibleFactory);
}

void DescribeForm(TFormWidget& Form)
{
    // Qt may have described the widget already while it was being made, when it was no form
    // yet; that description goes, so that the next question gets ours.
    if (!QAccessible::isActive())
        return;
    QAccessibleInterface* Described = QAccessible::queryAccessibleInterface(&Form);
    if (Described && !dynamic_cast<TFormAccessible*>(Described))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(Described));
}

void PictureChanged(TFormWidget& Form)
{
    if (!QAccessible::isActive())
        return;
    auto* Frame = dynamic_cast<TFormAccessible*>(QAccessible::queryAccessibleInterface(&Form));
    if (!Frame)
        return;
    QAccessibleInterface* Shown = Frame->Picture();
    for (const QAccessible::Event Kind :
        { QAccessible::NameChanged, QAccessible::DescriptionChanged }) {
        QAccessibleEvent Changed(Shown, Kind);
        QAccessible::updateAccessibility(&Changed);
    }
    QAccessible::State Visibility;
    Visibility.invisible = true;
    QAccessibleStateChangeEvent Shows(Shown, Visibility);
    QAccessible::updateAccessibility(&Shows);
}

void PictureDescriptionChanged(TFormWidget& Form)
{
    if (!QAccessible::isActive())
        return;
    auto* Frame = dynamic_cast<TFormAccessible*>(QAccessible::queryAccessibleInterface(&Form));
    if (!Frame)
        return;
    QAccessibleEvent Changed(Frame->Picture(), QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&Changed);
}
