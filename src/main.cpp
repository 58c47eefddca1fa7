// flightmode: switches the free camera on in Euro Truck Simulator 2 and American Truck Simulator.
#include <string_view>

#include "config_update.h"
#include "console.h"
#include "documents_folder.h"
#include "path_clean.h"
#include "platform.h"

namespace {

struct Game {
  std::string_view relativePath;  // written with '\'; '/' on POSIX
  std::string_view missingMessage;
  std::string_view enabledMessage;
};

constexpr std::string_view kBanner = "请关闭游戏后运行本工具\n@quillmoth\n\n";
constexpr std::string_view kUsage =
    "\n用法：\n进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）\n";

constexpr Game kGames[] = {
    {"\\Euro Truck Simulator 2\\config.cfg", "未检测到欧卡2配置文件！", "欧卡2飞行模式已启用！"},
    {"\\American Truck Simulator\\config.cfg", "未检测到美卡配置文件！", "美卡飞行模式已启用！"},
};

std::string nativeRelativePath(std::string_view relativePath) {
  std::string path(relativePath);
  if constexpr (flightmode::kNativePathStyle == flightmode::PathStyle::posix) {
    for (char& c : path) {
      if (c == '\\') c = '/';
    }
  }
  return path;
}

}  // namespace

int main() {
  using namespace flightmode;
  prepareConsole();
  writeOutput(kBanner);
  const std::string documentsPath = getDocumentsPath().path;
  for (const Game& game : kGames) {
    const std::string gamePath =
        joinGamePath(documentsPath, nativeRelativePath(game.relativePath), kNativePathStyle);
    if (!isFile(gamePath)) {
      writeOutput(std::string(game.missingMessage) + "\n");
      continue;
    }
    if (flushEdit(gamePath).ok) writeOutput(std::string(game.enabledMessage) + "\n");
  }
  writeOutput(kUsage);
  waitForEnter();
  return 0;
}
