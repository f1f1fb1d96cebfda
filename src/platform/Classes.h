// Classes: the object roots (TObject, TPersistent) that the streams, graphics and fonts
// derive from, with the class name used in messages and the Assign / AssignTo protocol.
#pragma once

#include <functional>
#include <string>

class TObject {
public:
    virtual ~TObject() = default;
    // The class name used in messages ("Cannot assign a TBitmap to a TFont").
    virtual std::string ClassName() const { return "TObject"; }
};

using TNotifyEvent = std::function<void(TObject* Sender)>;

class TPersistent : public TObject {
public:
    std::string ClassName() const override { return "TPersistent"; }
    // Source->AssignTo(this) when there is a source, else EConvertError ("nil").
    virtual void Assign(const TPersistent* Source);
    // Raises EConvertError.
    virtual void AssignTo(TPersistent* Dest) const;
};
