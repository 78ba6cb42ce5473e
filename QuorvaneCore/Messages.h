// The whole message family in one include, for consumers that tell kinds apart by class.
#pragma once

#include "QuorvaneCore/InvalidMessage.h"
#include "QuorvaneCore/Message.h"
#include "QuorvaneCore/NRPNMessage.h"
#include "QuorvaneCore/SystemCommonMessage.h"
#include "QuorvaneCore/SystemExclusiveMessage.h"
#include "QuorvaneCore/SystemRealTimeMessage.h"
#include "QuorvaneCore/ValueUpdateMessage.h"
#include "QuorvaneCore/VoiceMessage.h"
