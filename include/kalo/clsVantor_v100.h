#pragma once

#include <cstdint>

#include "kalo/Export.h"
#include "kalo/modGlobalConstants.h"

namespace kalo {

/// The I2C/SMBus master as the bridge offers it: each operation is one bus primitive and one
/// command exchange with the bridge on the calling thread's shared port. The class keeps no bus
/// state and checks no order of primitives; the bridge answers for that with its status byte.
///
/// Every operation throws kalo::Error: SERIAL_COMMUNICATION_TIMEOUT when a reply byte has not
/// arrived within 250 ms of the command, the operation's own number on a non-zero status, or the
/// serial layer's error when the port is closed or fails.
///
/// Destroying any instance closes the shared port for every object on this thread; open it again
/// with clsSerialPort_v100::CommunicationPort_OpenExistingPort().
class KALO_EXPORT clsVantor_v100 {
  public:
    clsVantor_v100();
    ~clsVantor_v100();
    clsVantor_v100(const clsVantor_v100&) = delete;
    clsVantor_v100& operator=(const clsVantor_v100&) = delete;

    /// Generates a START condition. If the START condition did not execute properly, an exception
    /// will be raised. Upon a host to Vantor serial communications timeout, an exception will be
    /// raised.
    void StartCondition();

    /// Generates a REPEATED START condition. If the REPEATED START condition did not execute
    /// properly, an exception will be raised. Upon a host to Vantor serial communications timeout,
    /// an exception will be raised.
    void RepeatedStartCondition();

    /// Generates a STOP condition. If the STOP condition did not execute properly, an exception
    /// will be raised. Upon a host to Vantor serial communications timeout, an exception will be
    /// raised.
    void StopCondition();

    /// Sends a request to software reset the Vantor. Before  the PICmicro resets itself, a PASS
    /// code will be sent via the serial link. Upon a host to Vantor serial communications timeout,
    /// an exception will be raised.
    void SoftwareReset();

    /// Generates a MASTER ACK condition. If the MASTER ACK condition did not execute properly, an
    /// exception will be raised. Upon a host to Vantor serial communications timeout, an exception
    /// will be raised.
    void MasterACK();

    /// Generates a MASTER NACK condition. If the MASTER NACK condition did not execute properly,
    /// an exception will be raised. Upon a host to Vantor serial communications timeout, an
    /// exception will be raised.
    void MasterNACK();

    /// Obtains the slave ACK or NACK condition status. Upon a host to Vantor serial communications
    /// timeout, an exception will be raised.
    ACK_NACK_CODE GetSlave_ACK_Or_NACK_Response();

    /// Sends a byte and does not check the slave for an ACK or NACK condition. If the send byte
    /// operation did not execute properly, an exception will be raised. Upon a host to Vantor
    /// serial communications timeout, an exception will be raised.
    void SendByte_WithNoSlave_ACK_Check(std::uint8_t bytDataByteToSend);

    /// Sends a byte and automatically check sthe slave for an ACK or NACK condition. If the send
    /// byte operation did not execute properly, an exception will be raised. Upon a host to Vantor
    /// serial communications timeout, an exception will be raised.
    ACK_NACK_CODE SendByte_WithSlave_ACK_Check(std::uint8_t bytDataByteToSend);

    /// Receives a byte and does not generate a MASTER ACK or MASTER NACK condition. If the receive
    /// byte operation did not execute properly, an exception will be raised. Upon a host to Vantor
    /// serial communications timeout, an exception will be raised.
    std::uint8_t ReceiveByte_WithNoMaster_ACK_Or_NACK();

    /// Receives a byte and automatically generates a MASTER ACK condition. If the receive byte
    /// operation did not execute properly, an exception will be raised. Upon a host to Vantor
    /// serial communications timeout, an exception will be raised.
    std::uint8_t ReceiveByte_WithMasterACK();

    /// Receives a byte and automatically generates a MASTER NACK condition. If thereceive byte
    /// operation did not execute properly, an exception will be raised. Upon a host to Vantor
    /// serial communications timeout, an exception will be raised.
    std::uint8_t ReceiveByte_WithMasterNACK();

    /// Resets the I2C/SMBus by initiating a STOP, START, STOP condition sequence.
    void BusReset();
};

}  // namespace kalo
