/*
 * Stores constraints as QObject children of their view, so the view owns and deletes them and
 * children() keeps their insertion order. setConstant() emits constantChanged even when the value
 * is unchanged.
 */
#include "platform/qt/widgets/LayoutConstraint.h"

LayoutConstraint::LayoutConstraint(QWidget *view, qint64 firstAttribute, double constant)
    : QObject(view), firstAttribute_(firstAttribute), constant_(constant) {}

QList<LayoutConstraint *> LayoutConstraint::constraintsOf(const QWidget *view) {
    QList<LayoutConstraint *> constraints;
    if (view == nullptr) {
        return constraints;
    }
    for (QObject *child : view->children()) {
        if (auto *constraint = qobject_cast<LayoutConstraint *>(child)) {
            constraints.append(constraint);
        }
    }
    return constraints;
}

void LayoutConstraint::setConstant(double constant) {
    constant_ = constant;
    emit constantChanged(constant);
}
