/*
 * Builds the top of the windows that ask for a signature, plus the pieces those windows share: the
 * glyph, a title and reason cut to a fixed number of lines, an optional document name, answer
 * buttons, plain-text labels and a controls scroll area. linesOf breaks text with QTextLayout into
 * at most a given number of lines, ending the last with an ellipsis when text remains. LinesLabel
 * caches those lines per width, text and font, reports its height from them and paints them
 * itself, so layouts size it by height-for-width. addRequestHeader installs a column layout on the
 * view and returns it for the rest of the window. showRequestGlyph later finds the glyph by its
 * object name.
 */
#include "windows/request_header.hpp"

#include "widgets/panel_style.hpp"
#include "widgets/symbol.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QVBoxLayout>

namespace inkwarden {
namespace {

// These are the header column's margins; the labels get the window width less two side margins.
constexpr int kSideMargin = 22;
constexpr int kTopMargin = 6;
constexpr int kBottomMargin = 20;
constexpr int kTitleSize = 15;
constexpr int kReasonSize = 13;

QLabel* glyphLabel(const QWidget& view) {
    auto* glyph = new QLabel;
    // showRequestGlyph finds the glyph by this name.
    glyph->setObjectName(QStringLiteral("glyph"));
    glyph->setAlignment(Qt::AlignCenter);
    glyph->setFixedHeight(kRequestGlyphHeight);
    // The glyph is drawn at the device pixel ratio so it stays sharp on high-density screens.
    glyph->setPixmap(symbolPixmap(QStringLiteral("glyph"), panel::accent(view.palette()), kRequestGlyphHeight,
                                  view.devicePixelRatioF()));
    return glyph;
}

/// `line` with "…" at its end, cut further where it would not fit `width` with it.
QString endedWithEllipsis(const QString& line, const QFontMetrics& metrics, int width) {
    const QString ellipsis(QChar(0x2026));
    // Eliding to the width less the ellipsis's own advance means the result fits within the width
    // in either branch.
    const QString cut = metrics.elidedText(line, Qt::ElideRight, width - metrics.horizontalAdvance(ellipsis));
    // elidedText already cut the line and ended it with its own ellipsis.
    if (cut.endsWith(ellipsis)) return cut;
    // A line that ends in a space would leave a gap before it.
    QString whole = cut;
    while (!whole.isEmpty() && whole.back().isSpace()) whole.chop(1);
    // The line fitted whole, so the ellipsis only marks the lines dropped after it.
    return whole + ellipsis;
}

}  // namespace

QStringList linesOf(const QString& text, const QFont& font, int width, int maxLines) {
    QString flowing = text;
    // CRLF is replaced first so it becomes one break, not two.
    flowing.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    flowing.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // Line breaks at the end would only make empty lines.
    while (!flowing.isEmpty() && flowing.back().isSpace()) flowing.chop(1);
    // QTextLayout breaks at U+2028, so each former line feed becomes a forced break.
    flowing.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(flowing, font);
    QTextOption option;
    // A word wider than the width is broken anywhere instead of overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QStringList lines;
    bool more = false;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The loop stops at the first line beyond maxLines, so more is set only when text really
        // follows.
        if (lines.size() == maxLines) {
            more = true;
            break;
        }
        line.setLineWidth(width);
        // The slice can carry the break and trailing spaces; these are stripped so alignment and
        // the ellipsis sit against the last visible character.
        QString part = flowing.mid(line.textStart(), line.textLength());
        while (!part.isEmpty() && (part.back().isSpace() || part.back() == QChar::LineSeparator)) part.chop(1);
        lines.push_back(part);
    }
    layout.endLayout();
    if (more) lines.back() = endedWithEllipsis(lines.back(), QFontMetrics(font), width);
    return lines;
}

QString oneLine(QString text) {
    // CRLF is replaced first so it becomes one space, not two; runs of spaces are not collapsed
    // afterwards.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    for (const QChar mark : {QChar(u'\r'), QChar(u'\n'), QChar(u'\t'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)})
        text.replace(mark, QLatin1Char(' '));
    return text;
}

LinesLabel::LinesLabel(const QString& text, const QFont& font, int maxLines, Qt::Alignment alignment, int width)
    : QLabel(text), maxLines_(maxLines) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    setAlignment(alignment);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets the layout ask heightForWidth once it knows the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // A window's least height counts it at this width until its layout has placed it.
    resize(width, heightForWidth(width));
}

QStringList LinesLabel::shownLines(int width) const {
    // The lines are rebuilt only when the width, text or font changed; the cache fields are
    // mutable because this const method fills them.
    if (width != linesWidth_ || text() != linesText_ || font() != linesFont_) {
        lines_ = linesOf(text(), font(), width, maxLines_);
        linesWidth_ = width;
        linesText_ = text();
        linesFont_ = font();
    }
    return lines_;
}

int LinesLabel::heightForWidth(int width) const {
    // For example, three lines at a line spacing of 17 give 51 pixels.
    return static_cast<int>(shownLines(width).size()) * fontMetrics().lineSpacing();
}

QSize LinesLabel::sizeHint() const {
    // The width is the column's; the height follows it.
    return {minimumSizeHint().width(), heightForWidth(width())};
}

QSize LinesLabel::minimumSizeHint() const {
    // Room for the ellipsis alone, as high as the lines are at the width it has.
    return {fontMetrics().horizontalAdvance(QChar(0x2026)), heightForWidth(width())};
}

void LinesLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.setFont(font());
    const int spacing = fontMetrics().lineSpacing();
    int top = 0;
    for (const auto& line : shownLines(width())) {
        // Each line gets its own row one line spacing high. Only the horizontal alignment is kept,
        // top replaces the vertical part, and TextSingleLine stops drawText from breaking a line
        // again.
        painter.drawText(QRect(0, top, width(), spacing), static_cast<int>(alignment() & Qt::AlignHorizontal_Mask) |
                                                              Qt::AlignTop | Qt::TextSingleLine, line);
        top += spacing;
    }
}

QVBoxLayout* columnIn(QWidget* widget, const char* name, int spacing) {
    widget->setObjectName(QString::fromLatin1(name));
    auto* column = new QVBoxLayout(widget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

QScrollArea* controlsScroll(QWidget* controls) {
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("controlsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // Sideways scrolling is off: the controls only scroll vertically.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Not resizable, so the controls keep their own size and the area scrolls when it is shorter.
    scroll->setWidgetResizable(false);
    // The controls in it take the focus, and come into view with it.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(controls);
    return scroll;
}

QLabel* textLabel(const QString& text, const QFont& font, Qt::Alignment alignment, bool wrap) {
    auto* label = new QLabel(text);
    label->setFont(font);
    label->setWordWrap(wrap);
    label->setAlignment(alignment);
    label->setTextFormat(Qt::PlainText);
    return label;
}

AnswerButtons answerButtons(const QString& signText) {
    auto* cancel = new QPushButton(QObject::tr("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    // Escape presses Cancel through this shortcut.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    // Without autoDefault, Cancel holding the focus does not take Return from the sign button.
    cancel->setAutoDefault(false);
    auto* sign = new QPushButton(signText);
    sign->setObjectName(QStringLiteral("signButton"));
    // As the default button, the sign button gets Return.
    sign->setDefault(true);
    for (auto* button : {cancel, sign}) button->setMinimumHeight(kRequestButtonHeight);
    return {cancel, sign};
}

QWidget* documentLine(const QWidget* view, int width, const QString& document) {
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("documentLine"));
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    const QColor secondary = panel::secondary(view->palette());
    auto* icon = new QLabel;
    icon->setPixmap(symbolPixmap(QStringLiteral("doc"), secondary, kRequestDocumentSize, view->devicePixelRatioF()));
    auto* name = textLabel(QString(), panel::font(kRequestDocumentSize), Qt::AlignLeft, false);
    name->setObjectName(QStringLiteral("documentName"));
    // The column's width is fixed, so the name is cut in the middle once, to the room left.
    const int room = width - 2 * kSideMargin - kRequestDocumentSize - row->spacing();
    // oneLine runs first so line breaks in a client's name cannot split the line; the tooltip
    // keeps the name as given.
    name->setText(QFontMetrics(name->font()).elidedText(oneLine(document), Qt::ElideMiddle, room));
    name->setToolTip(document);
    panel::setTextColor(name, secondary);
    // The stretches on both sides centre the icon and name in the row.
    row->addStretch();
    row->addWidget(icon);
    row->addWidget(name);
    row->addStretch();
    return line;
}

QVBoxLayout* addRequestHeader(QWidget* view, int width, const QString& title, const QString& reason,
                              const std::optional<QString>& document) {
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(kSideMargin, kTopMargin, kSideMargin, kBottomMargin);
    column->setSpacing(kRequestSpacing);
    column->addWidget(glyphLabel(*view));

    // The labels get the column's inner width; width is the whole window's.
    const int room = width - 2 * kSideMargin;
    auto* titleLabel =
        new LinesLabel(title, panel::font(kTitleSize, QFont::Bold), kRequestTitleLines, Qt::AlignHCenter, room);
    titleLabel->setObjectName(QStringLiteral("title"));
    column->addWidget(titleLabel);

    auto* reasonLabel = new LinesLabel(reason, panel::font(kReasonSize), kRequestReasonLines, Qt::AlignHCenter, room);
    reasonLabel->setObjectName(QStringLiteral("reason"));
    column->addWidget(reasonLabel);

    // An empty name adds no document line.
    if (document && !document->isEmpty()) column->addWidget(documentLine(view, width, *document));
    return column;
}

void showRequestGlyph(QWidget* view, bool shown) {
    // A view without the glyph is left unchanged.
    if (auto* glyph = view->findChild<QLabel*>(QStringLiteral("glyph"))) glyph->setVisible(shown);
}

}  // namespace inkwarden
