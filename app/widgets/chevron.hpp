#pragma once

#include <QWidget>

namespace inkwarden {

/// The "chevron.right" symbol, pointing right, or down (a quarter turn about its centre) while
/// open. Draws only; clicks go to whatever holds it.
class Chevron : public QWidget {
    Q_OBJECT

public:
    explicit Chevron(QWidget* parent = nullptr);

    void setOpen(bool open);
    bool isOpen() const noexcept { return open_; }
    /// How far it is drawn turned towards open: 0 points right, 1 down; an animation sets the
    /// steps between (and a little past). `setOpen` sets it to its end.
    void setTurn(double turn);
    double turn() const noexcept { return turn_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool open_ = false;
    double turn_ = 0;
};

}  // namespace inkwarden
