#pragma once

#include <QList>
#include <QObject>
#include <QWidget>

// A layout constraint held by a view: which attribute of the first item it constrains and its
// constant. Qt's layouts have no constraints of this kind; this keeps the record that layout
// code reads and adjusts, and announces changes of the constant to whoever applies it.
class LayoutConstraint final : public QObject {
    Q_OBJECT

public:
    // Attribute codes of the interface code's layout system.
    enum Attribute : qint64 {
        NotAnAttribute = 0,
        Left = 1,
        Right = 2,
        Top = 3,
        Bottom = 4,
        Leading = 5,
        Trailing = 6,
        Width = 7,
        Height = 8,
        CenterX = 9,
        CenterY = 10,
    };

    // A constraint held by the view (it becomes the view's child).
    LayoutConstraint(QWidget *view, qint64 firstAttribute, double constant);

    // The constraints the view holds, in the order they were added.
    static QList<LayoutConstraint *> constraintsOf(const QWidget *view);

    qint64 firstAttribute() const { return firstAttribute_; }
    double constant() const { return constant_; }
    void setConstant(double constant);

signals:
    void constantChanged(double constant);

private:
    qint64 firstAttribute_;
    double constant_;
};
