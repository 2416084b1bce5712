#include "windows/request_header.hpp"

#include "widgets/panel_style.hpp"
#include "widgets/symbol.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace inkwarden {
namespace {

constexpr int kSideMargin = 22;
constexpr int kTopMargin = 6;
constexpr int kBottomMargin = 20;
constexpr int kTitleSize = 15;
constexpr int kReasonSize = 13;
constexpr int kReasonLines = 5;

QLabel* glyphLabel(const QWidget& view) {
    auto* glyph = new QLabel;
    glyph->setObjectName(QStringLiteral("glyph"));
    glyph->setAlignment(Qt::AlignCenter);
    glyph->setFixedHeight(kRequestGlyphHeight);
    glyph->setPixmap(symbolPixmap(QStringLiteral("glyph"), panel::accent(view.palette()), kRequestGlyphHeight,
                                  view.devicePixelRatioF()));
    return glyph;
}

}  // namespace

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
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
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
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    cancel->setAutoDefault(false);
    auto* sign = new QPushButton(signText);
    sign->setObjectName(QStringLiteral("signButton"));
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
    name->setText(QFontMetrics(name->font()).elidedText(document, Qt::ElideMiddle, room));
    name->setToolTip(document);
    panel::setTextColor(name, secondary);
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

    auto* titleLabel = textLabel(title, panel::font(kTitleSize, QFont::Bold), Qt::AlignHCenter, true);
    titleLabel->setObjectName(QStringLiteral("title"));
    column->addWidget(titleLabel);

    auto* reasonLabel = textLabel(reason, panel::font(kReasonSize), Qt::AlignHCenter | Qt::AlignTop, true);
    reasonLabel->setObjectName(QStringLiteral("reason"));
    // At most five lines; the rest is cut.
    reasonLabel->setMaximumHeight(QFontMetrics(reasonLabel->font()).lineSpacing() * kReasonLines);
    column->addWidget(reasonLabel);

    if (document && !document->isEmpty()) column->addWidget(documentLine(view, width, *document));
    return column;
}

void showRequestGlyph(QWidget* view, bool shown) {
    if (auto* glyph = view->findChild<QLabel*>(QStringLiteral("glyph"))) glyph->setVisible(shown);
}

}  // namespace inkwarden
