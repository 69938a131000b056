// Attachment ids and references: every id found in a note is valid, sorted and distinct,
// and a reference that parses is written by `url` into one that parses to the same id and
// extension.

#include "FuzzCheck.h"

#include "attachments/AttachmentId.h"
#include "attachments/AttachmentRefs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > FuzzCheck::kMaxInput)
        return 0;
    const QString text = FuzzCheck::text(data, size);
    const QStringList ids = AttachmentRefs::extract(text);
    for (qsizetype i = 0; i < ids.size(); ++i) {
        FUZZ_CHECK(AttachmentId::isValidId(ids.at(i)), QStringLiteral("invalid id ") + ids.at(i));
        FUZZ_CHECK(i == 0 || ids.at(i - 1) < ids.at(i), QStringLiteral("not sorted or repeated: ") + ids.join(u','));
        FUZZ_CHECK(text.contains(AttachmentId::kPrefix + ids.at(i)), QStringLiteral("not in the note: ") + ids.at(i));
    }
    for (const QString &line : text.split(u'\n')) {
        const std::optional<AttachmentId::Reference> ref = AttachmentId::parse(line);
        if (!ref)
            continue;
        FUZZ_CHECK(AttachmentId::isValidId(ref->id), QStringLiteral("parsed invalid id from ") + line);
        const QString written = AttachmentId::url(ref->id, ref->ext);
        FUZZ_CHECK(AttachmentId::parse(written) == ref, QStringLiteral("line: ") + line + QStringLiteral("\nwritten: ") + written);
        if (ref->ext)
            FUZZ_CHECK(AttachmentId::sanitizeExtension(*ref->ext) == ref->ext, QStringLiteral("extension of ") + line);
    }
    return 0;
}
