#include "app/LaunchWarmUp.h"

#include <QFontDatabase>
#include <QSslSocket>

#include <system_error>

LaunchWarmUp::LaunchWarmUp()
{
    try {
        m_thread = std::thread([] {
            (void)QFontDatabase::families();
            (void)QSslSocket::supportsSsl();
        });
    } catch (const std::system_error &) {
        // No thread to spare: the first uses set both up themselves, as without this.
    }
}

LaunchWarmUp::~LaunchWarmUp()
{
    if (m_thread.joinable())
        m_thread.join();
}
