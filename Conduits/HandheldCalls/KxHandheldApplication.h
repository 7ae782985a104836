#pragma once

#include <QByteArray>

#include <cstdint>
#include <optional>

class SyncManager;

// The calls the photos and video conduits make of the suite's handheld
// application ("Corvane.prc", creator 'CORV', type 'appl'). Every call may
// fail (the program is missing, too old, or the link is down); a failure is
// the absence of the answer, never an error of the caller.
namespace KxHandheldApplication {

inline constexpr uint32_t kCreator = 0x434F5256; // 'CORV'
inline constexpr uint32_t kType = 0x6170706C;    // 'appl'
inline constexpr uint16_t kActionHiddenVolume = 1;
inline constexpr uint16_t kActionVideoKind = 5;
// The video kind that means the handheld plays 3GPP2 videos.
inline constexpr uint32_t kVideoKind3GPP2 = 1;

// Whether the program is on the handheld.
bool isInstalled();

// The program's answer to `action` (no parameter), exactly `resultSize`
// bytes; nothing unless the call and the program's result code are both 0
// and the whole answer arrived.
std::optional<QByteArray> call(SyncManager &sync, uint16_t action, uint32_t resultSize);

// The reference of the handheld's hidden internal volume (u16 big-endian),
// 0 when there is none or the program cannot say.
uint16_t hiddenVolumeRef(SyncManager &sync);

// The kind of video the handheld plays (u32 big-endian), when the program
// can say.
std::optional<uint32_t> videoKind(SyncManager &sync);

} // namespace KxHandheldApplication
