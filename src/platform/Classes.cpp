// Classes: the object roots' assignment, which a class takes part in through AssignTo.
#include "platform/Classes.h"

#include "platform/SysUtils.h"

void TPersistent::Assign(const TPersistent* Source) {
    if (!Source) throw EConvertError::CannotAssign("nil", ClassName());
    Source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent* Dest) const {
    throw EConvertError::CannotAssign(ClassName(), Dest ? Dest->ClassName() : "nil");
}
