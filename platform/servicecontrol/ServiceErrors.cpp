/*
 * Turns service error codes into Windows message texts and carries both in the exception that the
 * service code throws. An EServiceError made from a code alone looks its text up here, while one
 * made with a message keeps that message beside the code. Callers can thus show the text and still
 * branch on the code, as StartService does for timeouts.
 */
#include "platform/servicecontrol/ServiceControl.h"

#include <map>

// The table is built on the first call and only read afterwards, so threads can share it. Texts
// come back as stored, with no values put in for marks such as %1.
std::string WindowsErrorText(std::uint32_t code)
{
    // Texts as FormatMessage gives them for the codes this platform raises.
    static const std::map<std::uint32_t, std::string> texts = {
        {NO_ERROR, "The operation completed successfully."},
        {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified."},
        {ERROR_ACCESS_DENIED, "Access is denied."},
        {ERROR_INVALID_PARAMETER, "The parameter is incorrect."},
        {ERROR_INVALID_NAME, "The filename, directory name, or volume label syntax is incorrect."},
        {ERROR_BAD_EXE_FORMAT, "%1 is not a valid Win32 application."},
        {ERROR_DEPENDENT_SERVICES_RUNNING,
         "A stop control has been sent to a service that other running services are dependent on."},
        {ERROR_INVALID_SERVICE_CONTROL, "The requested control is not valid for this service."},
        {ERROR_SERVICE_REQUEST_TIMEOUT,
         "The service did not respond to the start or control request in a timely fashion."},
        {ERROR_SERVICE_DATABASE_LOCKED, "The service database is locked."},
        {ERROR_SERVICE_ALREADY_RUNNING, "An instance of the service is already running."},
        {ERROR_SERVICE_DISABLED, "The service cannot be started, either because it is disabled or because it has no "
                                 "enabled devices associated with it."},
        {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service."},
        {ERROR_SERVICE_CANNOT_ACCEPT_CTRL, "The service cannot accept control messages at this time."},
        {ERROR_SERVICE_NOT_ACTIVE, "The service has not been started."},
        {ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, "The service process could not connect to the service controller."},
        {ERROR_EXCEPTION_IN_SERVICE, "An exception occurred in the service when handling the control request."},
        {ERROR_PROCESS_ABORTED, "The process terminated unexpectedly."},
        {ERROR_SERVICE_MARKED_FOR_DELETE, "The specified service has been marked for deletion."},
        {ERROR_SERVICE_EXISTS, "The specified service already exists."},
        {ERROR_SERVICE_NEVER_STARTED, "No attempts to start the service have been made since the last boot."},
        {ERROR_DUPLICATE_SERVICE_NAME, "The name is already in use as either a service name or a service display "
                                       "name."},
        {RPC_S_SERVER_UNAVAILABLE, "The RPC server is unavailable."},
    };
    // A code outside the table still gives a usable text: 9999 becomes "Unknown error 9999."
    // Looking up with find leaves the constant table unchanged.
    auto found = texts.find(code);
    return found != texts.end() ? found->second : "Unknown error " + std::to_string(code) + ".";
}

EServiceError::EServiceError(std::uint32_t code) : EServiceError(code, WindowsErrorText(code)) {}

// For callers that know more than the code says, such as the path and system error behind a denied
// access. The code stays the same, so handlers that test it are not affected.
EServiceError::EServiceError(std::uint32_t code, const std::string& message) : std::runtime_error(message), FCode(code)
{
}
