#include "backend/BRDownload.h"

PIVORA_JSON_MODEL_REGISTER(BRDownload)

BRDownload::~BRDownload() = default;

std::shared_ptr<BRDownload> BRDownload::initWithUrl(const QUrl &url, const QString &name) const {
    // The most derived class is a gadget known to the meta-type system; every record class
    // derives from BRDownload alone, so the new object is a BRDownload at its own address.
    const QMetaType type = jsonClass().metaObject->metaType();
    std::shared_ptr<BRDownload> record(static_cast<BRDownload *>(type.create()),
                                       [type](BRDownload *p) { type.destroy(p); });
    record->setUrl(url);
    record->setName(name);
    return record;
}
