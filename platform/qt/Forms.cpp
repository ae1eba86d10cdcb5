#include "Forms.h"

#include "Exceptions.h"
#include "Forms_p.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QPixmap>
#include <QResource>
#include <QScreen>
#include <QShortcut>
#include <QStyleOptionSlider>
#include <QWindow>
#include <QtMath>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

TErrorBox::TErrorBox(const QString& Title, const QString& Text)
    : QMessageBox(QMessageBox::Critical, Title, Text, QMessageBox::Ok)
    , FullText(Text)
{
}

void TErrorBox::showEvent(QShowEvent* Event)
{
    QMessageBox::showEvent(Event);
    const QScreen* Shown = screen();
    if (!Shown)
        return;
    // Room for the window manager's frame too, which is not known before the box is mapped.
    const QSize Room = Shown->availableGeometry().size() * 3 / 4;
    // The box caps its own width, so a line that cannot be broken (a long name without spaces)
    // would run past the label and be cut off, its end and the "..." with it: what counts is
    // whether the label, wrapped to its width, holds all of its text.
    const QLabel* Label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const auto TextFits = [&] {
        if (!Label)
            return true;
        const QRect Inside = Label->contentsRect();
        const QRect Needed = Label->fontMetrics().boundingRect(QRect(0, 0, Inside.width(), 1 << 20),
            Label->wordWrap() ? Qt::TextWordWrap : 0, Label->text());
        return Needed.width() <= Inside.width() && Needed.height() <= Inside.height();
    };
    const auto Fits
        = [&] { return height() <= Room.height() && width() <= Room.width() && TextFits(); };
    if (Fits())
        return;
    // The most characters kept that still fit, found by halving; setText() sizes the box anew.
    const auto Keep = [&](qsizetype Count) {
        setText(
            FullText.left(Count - Count / 2) + QStringLiteral("...") + FullText.right(Count / 2));
    };
    qsizetype Low = 0;
    qsizetype High = FullText.size();
    while (Low < High) {
        const qsizetype Middle = (Low + High + 1) / 2;
        Keep(Middle);
        if (Fits())
            Low = Middle;
        else
            High = Middle - 1;
    }
    Keep(Low);
}

// TForm

TForm::TForm()
    : Impl(std::make_unique<TImpl>(*this))
{
    // Linux desktop programs close their window on Ctrl+Q; the close goes the way of the
    // window's close button, so it ends the application the same way.
    new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), &Impl->Widget, [this] { Close(); });
}

TForm::~TForm() = default;

void TForm::DoCreate()
{
    if (OnCreate)
        OnCreate(this);
}

void TForm::SetName(const std::string& Value)
{
    Impl->Widget.setObjectName(QString::fromStdString(Value));
}

void TForm::SetCaption(const std::string& Value)
{
    Impl->Widget.setWindowTitle(QString::fromStdString(Value));
}

std::string TForm::Caption() const
{
    return Impl->Widget.windowTitle().toStdString();
}

void TForm::SetColor(TColor Value)
{
    FColor = Value;
    Impl->Widget.Background = QColor::fromRgb(static_cast<QRgb>(Value));
    Impl->Widget.update();
}

void TForm::SetWindowState(TWindowState Value)
{
    Impl->State = Value;
}

TWindowState TForm::WindowState() const
{
    if (Impl->Widget.isVisible())
        return Impl->Widget.isMaximized() ? TWindowState::wsMaximized : TWindowState::wsNormal;
    return Impl->State;
}

void TForm::SetBounds(int Left, int Top, int Width, int Height)
{
    Impl->Widget.RestoredBounds = QRect(Left, Top, Width, Height);
    Impl->Widget.AppliedFrame = QMargins();
    Impl->Widget.FrameChecks = 0;
    Impl->Widget.Settled = false;
    // Until the frame is known the whole size goes to the client area.
    Impl->Widget.setGeometry(Impl->Widget.RestoredBounds);
}

TCanvas* TForm::Canvas()
{
    return &Impl->Canvas;
}

void TForm::Show()
{
    if (Impl->State == TWindowState::wsMaximized)
        Impl->Widget.showMaximized();
    else
        Impl->Widget.show();
    Impl->Widget.activateWindow();
}

void TForm::Close()
{
    Impl->Widget.close();
}

void TForm::SetPictureDescription(const std::string& Value)
{
    if (Impl->Widget.PictureDescription == Value)
        return;
    Impl->Widget.PictureDescription = Value;
    PictureDescriptionChanged(Impl->Widget);
}

// TLabel

void TLabelWidget::Place()
{
    const qreal Ratio = parentWidget() ? parentWidget()->devicePixelRatioF() : devicePixelRatioF();
    const QPoint Start(qFloor(Bounds.left() / Ratio + 1e-9), qFloor(Bounds.top() / Ratio + 1e-9));
    setGeometry(QRect(Start, Bounds.size()));
}

TLabel::TLabel(TForm* Parent)
    : Impl(std::make_unique<TImpl>())
{
    TFormWidget& Form = Parent->Internals().Widget;
    Impl->Label = new TLabelWidget(&Form);
    // The form's own colour beneath, the text in the opposite one, so that it reads on any.
    const QColor Back = Form.Background;
    QPalette Colours = Impl->Label->palette();
    Colours.setColor(QPalette::WindowText, Back.lightness() < 128 ? Qt::white : Qt::black);
    Impl->Label->setPalette(Colours);
    Impl->Label->setTextFormat(Qt::PlainText);
    Impl->Label->hide();
}

TLabel::~TLabel()
{
    delete Impl->Label.data();
}

void TLabel::SetBounds(int Left, int Top, int Width, int Height)
{
    Impl->Label->Bounds = QRect(Left, Top, Width, Height);
    Impl->Label->Place();
}

void TLabel::SetCaption(const std::string& Value)
{
    Impl->Label->setText(QString::fromStdString(Value));
}

std::string TLabel::Caption() const
{
    return Impl->Label->text().toStdString();
}

void TLabel::SetVisible(bool Value)
{
    Impl->Label->setVisible(Value);
}

bool TLabel::Visible() const
{
    return !Impl->Label->isHidden();
}

// TOpenDialog

TOpenDialog::TOpenDialog(TForm* Owner)
    : FOwner(Owner)
{
}

bool TOpenDialog::Execute()
{
    // One filter for every type given, then each on its own, then every file.
    const QMimeDatabase Types;
    QStringList Patterns;
    QStringList Filters;
    for (const std::string& Name : MimeTypes) {
        const QMimeType Type = Types.mimeTypeForName(QString::fromStdString(Name));
        if (!Type.isValid() || Type.globPatterns().isEmpty())
            continue;
        Patterns << Type.globPatterns();
        Filters << Type.filterString();
    }
    Patterns.removeDuplicates();
    if (!Patterns.isEmpty())
        Filters.prepend(QString::fromStdString(AllTypesName) + QStringLiteral(" (")
            + Patterns.join(QLatin1Char(' ')) + QStringLiteral(")"));
    Filters << QFileDialog::tr("All files (*)");
    QWidget* Parent = FOwner ? &FOwner->Internals().Widget : nullptr;
    const QString Chosen = QFileDialog::getOpenFileName(
        Parent, QString::fromStdString(Title), QString(), Filters.join(QStringLiteral(";;")));
    if (Chosen.isEmpty())
        return false;
    FFileName = QFile::encodeName(Chosen).toStdString();
    return true;
}

// TTrackBar

void TSliderWidget::Place()
{
    const qreal Ratio = parentWidget() ? parentWidget()->devicePixelRatioF() : devicePixelRatioF();
    const QPointF Origin(Bounds.left() / Ratio, Bounds.top() / Ratio);
    // The small allowance keeps a quotient that should be whole from landing just below it.
    const QPoint Start(qFloor(Origin.x() + 1e-9), qFloor(Origin.y() + 1e-9));
    DrawOffset = Origin - Start;
    setGeometry(QRect(Start,
        QSize(qCeil(DrawOffset.x() + Bounds.width() - 1e-9),
            qCeil(DrawOffset.y() + Bounds.height() - 1e-9))));
}

void TSliderWidget::initStyleOption(QStyleOptionSlider* Option) const
{
    QSlider::initStyleOption(Option);
    // The widget may be a pixel larger than the slider it shows; drawing and hit tests both
    // go by the slider's own size.
    Option->rect = QRect(QPoint(0, 0), Bounds.size());
}

void TSliderWidget::paintEvent(QPaintEvent*)
{
    // As QSlider paints itself, moved by the fraction.
    QPainter Painter(this);
    Painter.translate(DrawOffset);
    QStyleOptionSlider Option;
    initStyleOption(&Option);
    Option.subControls = QStyle::SC_SliderGroove | QStyle::SC_SliderHandle;
    if (tickPosition() != NoTicks)
        Option.subControls |= QStyle::SC_SliderTickmarks;
    style()->drawComplexControl(QStyle::CC_Slider, &Option, &Painter, this);
}

TTrackBar::TTrackBar(TForm* Parent)
    : Impl(std::make_unique<TImpl>())
{
    Impl->Slider = new TSliderWidget(&Parent->Internals().Widget);
    Impl->Slider->setFocusPolicy(Qt::StrongFocus);
    QObject::connect(Impl->Slider, &QSlider::valueChanged, Impl->Slider, [this] {
        if (OnChange)
            OnChange(this);
    });
}

// A control destroyed before its form takes its widget off the form.
TTrackBar::~TTrackBar()
{
    delete Impl->Slider.data();
}

void TTrackBar::SetBounds(int Left, int Top, int Width, int Height)
{
    // The picture beside the slider is drawn in device pixels at any scale, so the slider's
    // place is kept in device pixels too, while its size follows the scale as text does.
    Impl->Slider->Bounds = QRect(Left, Top, Width, Height);
    Impl->Slider->Place();
}

void TTrackBar::SetMin(int Value)
{
    Impl->Slider->setMinimum(Value);
}
void TTrackBar::SetMax(int Value)
{
    Impl->Slider->setMaximum(Value);
}
void TTrackBar::SetPosition(int Value)
{
    Impl->Slider->setValue(Value);
}
int TTrackBar::Position() const
{
    return Impl->Slider->value();
}

void TTrackBar::SetOrientation(TTrackBarOrientation)
{
    Impl->Slider->setOrientation(Qt::Horizontal);
}

void TTrackBar::SetTickStyle(TTickStyle)
{
    Impl->Slider->setTickPosition(QSlider::NoTicks);
}

void TTrackBar::SetLineSize(int Value)
{
    Impl->Slider->setSingleStep(Value);
}
void TTrackBar::SetPageSize(int Value)
{
    Impl->Slider->setPageStep(Value);
}

void TTrackBar::SetAccessibleName(const std::string& Value)
{
    Impl->Slider->setAccessibleName(QString::fromStdString(Value));
}

void TTrackBar::SetAccessibleDescription(const std::string& Value)
{
    Impl->Slider->setAccessibleDescription(QString::fromStdString(Value));
}

void TTrackBar::SetTabOrder(int Value)
{
    if (Value == 0)
        Impl->Slider->setFocus(Qt::OtherFocusReason);
}
