// Helpers shared by the picture container's tests.
#pragma once

#include "image/global_settings.h"

namespace tessaly::test {

// Sets a global setting for the life of a scope and restores it afterwards.
template <typename T>
class TSettingGuard {
  public:
    TSettingGuard(T& Setting, T Value) : fSetting(Setting), fOld(Setting) { fSetting = Value; }
    ~TSettingGuard() { fSetting = fOld; }
    TSettingGuard(const TSettingGuard&) = delete;
    TSettingGuard& operator=(const TSettingGuard&) = delete;

  private:
    T& fSetting;
    T fOld;
};

}  // namespace tessaly::test
