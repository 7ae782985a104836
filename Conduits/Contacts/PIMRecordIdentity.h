#pragma once

#include <cstdint>

// What a tasks or events record carries beside its bytes: its handheld
// record ID, attribute byte and category.
class PIMRecordIdentity
{
public:
    static constexpr uint8_t kPrivateAttribute = 0x10;

    uint32_t palmRecordID() const { return mRecordID; }
    void setPalmRecordID(uint32_t recordID) { mRecordID = recordID; }
    uint8_t palmAttribs() const { return mAttribs; }
    void setPalmAttribs(uint8_t attribs) { mAttribs = attribs; }
    int16_t category() const { return mCategory; }
    void setCategory(int16_t category) { mCategory = category; }
    bool privateRecord() const { return mAttribs & kPrivateAttribute; }
    void setPrivateRecord(bool secret)
    {
        mAttribs = secret ? uint8_t(mAttribs | kPrivateAttribute) : uint8_t(mAttribs & ~kPrivateAttribute);
    }

protected:
    uint32_t mRecordID = 0;
    uint8_t mAttribs = 0;
    int16_t mCategory = 0;
};
