// Attaches an emulated phone directly to the library's transport seam.
#pragma once

#include <memory>

#include "phone_core.h"
#include "transport.h"

namespace phonesim {

class InProcessLink final : public orvane::Transport {
public:
    explicit InProcessLink(std::shared_ptr<PhoneCore> device) : device_(std::move(device)) {}

    int controlOut(const orvane::SetupPacket& setup, const uint8_t* data, unsigned) override;
    int controlIn(const orvane::SetupPacket& setup, uint8_t* data, unsigned) override;

private:
    std::shared_ptr<PhoneCore> device_;
};

}  // namespace phonesim
