// The tool's messages as the tests expect them, kept apart from its sources so that a changed
// byte shows up in the tests.
#pragma once

#include <string>

namespace flightmode::test {

inline const std::string kBanner = "请关闭游戏后运行本工具\n@quillmoth\n\n";
inline const std::string kUsage =
    "\n用法：\n进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）\n";
inline const std::string kEts2Missing = "未检测到欧卡2配置文件！\n";
inline const std::string kAtsMissing = "未检测到美卡配置文件！\n";
inline const std::string kEts2Enabled = "欧卡2飞行模式已启用！\n";
inline const std::string kAtsEnabled = "美卡飞行模式已启用！\n";

}  // namespace flightmode::test
