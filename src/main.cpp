// flightmode: switches the free camera on in Euro Truck Simulator 2 and American Truck Simulator.
#include <cstddef>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "config_files.h"
#include "config_update.h"
#include "console.h"

namespace {

// Keeps a game's folder and its two messages in one row, so that they cannot get out of step.
struct Game {
  flightmode::GameFolder folder;
  std::string_view missingMessage;
  std::string_view enabledMessage;
};

constexpr std::string_view kBanner = "请关闭游戏后运行本工具\n@quillmoth\n\n";
constexpr std::string_view kUsage =
    "\n用法：\n进入游戏切换0视角，小键盘4568飞行，鼠标控制方向，滚轮控制速度，F9降落（联机不能用）\n";

// The order here is the order in which the games are handled and reported.
constexpr Game kGames[] = {
    {{"Euro Truck Simulator 2", "227300"}, "未检测到欧卡2配置文件！", "欧卡2飞行模式已启用！"},
    {{"American Truck Simulator", "270880"}, "未检测到美卡配置文件！", "美卡飞行模式已启用！"},
};

}  // namespace

int main() {
  using namespace flightmode;
  prepareConsole();
  writeOutput(kBanner);
  std::vector<GameFolder> folders;
  for (const Game& game : kGames) folders.push_back(game.folder);
  // The loop below takes candidates[i] as the files of kGames[i], so `folders` has to be filled in
  // the order of kGames, without skipping a game.
  const std::vector<std::vector<ConfigFile>> candidates = findConfigFiles(folders);
  for (std::size_t i = 0; i < std::size(kGames); ++i) {
    const Game& game = kGames[i];
    // Holds pointers into `candidates`, which therefore must not be changed while this list is in
    // use.
    std::vector<const ConfigFile*> files;
    for (const ConfigFile& file : candidates[i]) {
      if (isFile(file.path)) files.push_back(&file);
    }
    // A game without files only gets its message; the next one is still handled.
    if (files.empty()) {
      writeOutput(std::string(game.missingMessage) + "\n");
      continue;
    }
    // With several files the player is told which ones were switched on.
    for (const ConfigFile* file : files) {
      if (!flushEdit(file->path).ok) continue;
      std::string message = std::string(game.enabledMessage) + "\n";
      if (files.size() > 1) message += "  " + file->shownPath + "\n";
      writeOutput(message);
    }
  }
  // Shown after both games, whatever their outcome was.
  writeOutput(kUsage);
  waitForEnter();
  return 0;
}
