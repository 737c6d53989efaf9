#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace nVorn
{

// The modes a policy supports, of which one is current. Each class of a policy
// hierarchy adds its own mode, which becomes current.
class ModeList
{
public:
    int GetMode() const { return m_modes[m_current]; }
    // True when `mode` is supported; it then becomes current.
    bool SetMode(int mode)
    {
        const auto it = std::find(m_modes.begin(), m_modes.end(), mode);
        if (it == m_modes.end())
            return false;
        m_current = static_cast<std::size_t>(it - m_modes.begin());
        return true;
    }

protected:
    void AddMode(int mode)
    {
        m_modes.push_back(mode);
        m_current = m_modes.size() - 1;
    }

private:
    std::vector<int> m_modes;
    std::size_t m_current = 0;
};

} // namespace nVorn
