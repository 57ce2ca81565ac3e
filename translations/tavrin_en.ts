<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ConnectionPage</name>
    <message>
        <source>Tavrin 标志</source>
        <translation>Tavrin logo</translation>
    </message>
    <message>
        <source>Tavrin</source>
        <translation>Tavrin</translation>
    </message>
    <message>
        <source>V:%1</source>
        <extracomment>%1 is the version number, e.g. 1.0.6.</extracomment>
        <translation>Version %1</translation>
    </message>
    <message>
        <source>Copyright © 2026 Tavrin. All rights reserved.</source>
        <translation>Copyright © 2026 Tavrin. All rights reserved.</translation>
    </message>
    <message>
        <source>长按便签的扫码按钮获取IP地址</source>
        <translation>Long-press Scan to get the IP</translation>
    </message>
    <message>
        <source>手机的IP地址</source>
        <translation>Phone&apos;s IP address</translation>
    </message>
    <message>
        <source>快捷键说明</source>
        <translation>Keyboard shortcuts</translation>
    </message>
    <message>
        <source>显示全部键盘快捷键</source>
        <translation>Show all keyboard shortcuts</translation>
    </message>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>在官网上查找新版本</source>
        <translation>Look for a newer version on the maker&apos;s website</translation>
    </message>
    <message>
        <source>长按便签APP的扫码按钮即可看到手机的IP地址，然后在这里输入</source>
        <translation>Press and hold the note app&apos;s scan button to get the phone&apos;s IP address, then type it here</translation>
    </message>
    <message>
        <source>停止查找</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>查找手机</source>
        <translation>Find phone</translation>
    </message>
    <message>
        <source>停止在局域网中查找手机</source>
        <translation>Stop looking for the phone on the local network</translation>
    </message>
    <message>
        <source>在局域网中查找开着便签服务的手机</source>
        <translation>Look for a phone running the note server on the local network</translation>
    </message>
    <message>
        <source>找到的手机</source>
        <translation>Phones found</translation>
    </message>
    <message>
        <source>记住的手机</source>
        <translation>Remembered phones</translation>
    </message>
    <message>
        <source>上次应答 %1</source>
        <extracomment>When a remembered phone last answered: %1 is a date and time.</extracomment>
        <translation>Last answered %1</translation>
    </message>
    <message>
        <source>忘记 %1</source>
        <extracomment>Removes a remembered phone from the list: %1 is its address.</extracomment>
        <translation>Forget %1</translation>
    </message>
    <message>
        <source>从列表中删除</source>
        <translation>Remove from the list</translation>
    </message>
</context>
<context>
    <name>EditorPage</name>
    <message>
        <source>便签</source>
        <translation>Note</translation>
    </message>
    <message>
        <source>手机上打开的便签，所做的修改会立即发送到手机</source>
        <translation>The note open on the phone; every change goes to the phone at once</translation>
    </message>
    <message>
        <source>手机上的便签也改了同一处：现在显示手机的文本。本机的文本可以恢复（或按 Ctrl+Shift+Z）。</source>
        <translation>The note was changed at the same place on the phone too: the phone&apos;s text shows now. Yours can be brought back (or press Ctrl+Shift+Z).</translation>
    </message>
    <message>
        <source>恢复本机文本</source>
        <translation>Restore my text</translation>
    </message>
    <message>
        <source>保留手机文本</source>
        <translation>Keep the phone&apos;s text</translation>
    </message>
    <message>
        <source>历史版本</source>
        <translation>Version history</translation>
    </message>
    <message>
        <source>选中 %1 字 · %2 字符 · %3 段（全文 %4 字）</source>
        <extracomment>Counts of the selection, then the note&apos;s words: %1 words, %2 characters, %3 paragraphs, %4 the note&apos;s words.</extracomment>
        <translation>Selected %1 words, %2 chars, %3 paras (of %4 words)</translation>
    </message>
    <message>
        <source>%1 字 · %2 字符 · %3 段</source>
        <extracomment>The note&apos;s counts: %1 words, %2 characters (line breaks left out), %3 paragraphs.</extracomment>
        <translation>%1 words · %2 chars · %3 paragraphs</translation>
    </message>
</context>
<context>
    <name>FindBar</name>
    <message>
        <source>查找</source>
        <translation>Find</translation>
    </message>
    <message>
        <source>查找内容</source>
        <translation>Find what</translation>
    </message>
    <message>
        <source>无结果</source>
        <translation>No results</translation>
    </message>
    <message>
        <source>%1 处</source>
        <translation>%1 matches</translation>
    </message>
    <message>
        <source>%1 / %2</source>
        <extracomment>The current match and the number of matches: &quot;3 / 17&quot;.</extracomment>
        <translation>%1 / %2</translation>
    </message>
    <message>
        <source>上一个</source>
        <translation>Previous match</translation>
    </message>
    <message>
        <source>上一个（Shift+Enter）</source>
        <translation>Previous match (Shift+Enter)</translation>
    </message>
    <message>
        <source>下一个</source>
        <translation>Next match</translation>
    </message>
    <message>
        <source>下一个（Enter）</source>
        <translation>Next match (Enter)</translation>
    </message>
    <message>
        <source>区分大小写</source>
        <translation>Match case</translation>
    </message>
    <message>
        <source>全词</source>
        <translation>Word</translation>
    </message>
    <message>
        <source>全词匹配</source>
        <translation>Whole words</translation>
    </message>
    <message>
        <source>正则表达式</source>
        <translation>Regular expression</translation>
    </message>
    <message>
        <source>关闭查找栏</source>
        <translation>Close the find bar</translation>
    </message>
    <message>
        <source>替换为</source>
        <translation>Replace with</translation>
    </message>
    <message>
        <source>替换</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>替换当前匹配</source>
        <translation>Replace this match</translation>
    </message>
    <message>
        <source>全部替换</source>
        <translation>Replace all</translation>
    </message>
</context>
<context>
    <name>HistoryPanel</name>
    <message>
        <source>已用 %1 MiB，上限</source>
        <translation>%1 MiB used, limit</translation>
    </message>
    <message>
        <source>历史版本</source>
        <translation>Version history</translation>
    </message>
    <message>
        <source>历史版本的空间上限（MiB）</source>
        <translation>Space limit for the version history (MiB)</translation>
    </message>
    <message>
        <source>清除全部历史</source>
        <translation>Clear all history</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>在所有版本中搜索</source>
        <translation>Search all versions</translation>
    </message>
    <message>
        <source>（空）</source>
        <translation>(empty)</translation>
    </message>
    <message>
        <source>%1  %2  ±%3</source>
        <extracomment>One kept version: %1 its time, %2 what made it, %3 the characters it changed.</extracomment>
        <translation>%1  %2  ±%3</translation>
    </message>
    <message>
        <source>恢复此版本</source>
        <translation>Restore this version</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>删除本机保存的全部历史版本？此操作无法撤销。</source>
        <translation>Delete every version kept on this computer? This cannot be undone.</translation>
    </message>
</context>
<context>
    <name>Link</name>
    <message>
        <source>正在连接手机…</source>
        <translation>Connecting to the phone…</translation>
    </message>
    <message>
        <source>连接不上手机：请确认手机和电脑在同一网络，并已启动便签的服务</source>
        <translation>Cannot reach the phone: make sure that it is on the same network as this computer and that the note app&apos;s service is running</translation>
    </message>
    <message>
        <source>手机上没有打开纯文本便签</source>
        <translation>No plain-text note is open on the phone</translation>
    </message>
    <message>
        <source>这篇便签含有无法原样发回手机的字符，不能在这里编辑</source>
        <translation>This note holds characters that cannot be sent back to the phone unchanged, so it cannot be edited here</translation>
    </message>
    <message>
        <source>手机发来的便签无法使用</source>
        <translation>The note from the phone cannot be used</translation>
    </message>
    <message>
        <source>已同步 %1</source>
        <translation>Synced at %1</translation>
    </message>
    <message>
        <source>已同步</source>
        <translation>Synced</translation>
    </message>
    <message>
        <source>正在发送…</source>
        <translation>Sending…</translation>
    </message>
    <message numerus="yes">
        <source>离线：%n 处修改未发送，自 %1 起</source>
        <translation>
            <numerusform>Offline since %1: %n change not sent</numerusform>
            <numerusform>Offline since %1: %n changes not sent</numerusform>
        </translation>
    </message>
    <message>
        <source>手机拒绝了修改（HTTP %1），稍后重试</source>
        <translation>The phone refused the change (HTTP %1); trying again later</translation>
    </message>
    <message>
        <source>已保存 %1</source>
        <translation>Saved at %1</translation>
    </message>
    <message>
        <source>保存失败，连接恢复后重试</source>
        <translation>Saving failed; trying again once the phone is back</translation>
    </message>
    <message>
        <source>正在载入便签…</source>
        <translation>Loading the note…</translation>
    </message>
    <message>
        <source>手机发来的便签用了无法识别的字符编码</source>
        <translation>The phone sent the note in a character encoding Tavrin does not know</translation>
    </message>
    <message>
        <source>这篇便签太长，超过了 %1 字的上限，不能在这里编辑</source>
        <translation>This note is longer than the limit of %1 characters and cannot be edited here</translation>
    </message>
    <message>
        <source>有修改尚未发送</source>
        <translation>Changes not sent yet</translation>
    </message>
    <message>
        <source>%1 · %2</source>
        <extracomment>The status line, then why versions are not being kept.</extracomment>
        <translation>%1 · %2</translation>
    </message>
</context>
<context>
    <name>PhoneFinder</name>
    <message>
        <source>正在查找… %1 / %2</source>
        <extracomment>The search for the phone under way: %1 addresses tried of %2.</extracomment>
        <translation>Searching… %1 / %2</translation>
    </message>
    <message>
        <source>已打开便签</source>
        <translation>A note is open</translation>
    </message>
    <message>
        <source>没有打开便签</source>
        <translation>No note open</translation>
    </message>
    <message>
        <source>没有找到手机：这台电脑没有连接局域网（没有 10.x、172.16–31.x 或 192.168.x 的地址）。请把电脑和手机连到同一个 Wi-Fi 或手机热点。</source>
        <translation>No phone found: this computer is not on a local network (it has no 10.x, 172.16–31.x or 192.168.x address). Connect the computer and the phone to the same Wi-Fi or to the phone&apos;s hotspot.</translation>
    </message>
    <message>
        <source>没有找到手机。请检查：电脑和手机连在同一个网络；手机上便签的服务已经打开（长按扫码按钮）；没有开着 VPN；路由器没有开启客户端隔离（AP 隔离）。</source>
        <translation>No phone found. Check that the computer and the phone are on the same network; that the note server is started on the phone (long-press the scan button); that no VPN is on; and that the router does not isolate its clients (AP isolation).</translation>
    </message>
    <message>
        <source>已停止查找。</source>
        <translation>Search stopped.</translation>
    </message>
    <message>
        <source>网络 %1 大于 /24：先查找本机所在的 %2。</source>
        <extracomment>The network is wider than 256 addresses: %1 is the network (10.0.0.0/16), %2 the block of 256 around this computer searched first (10.0.5.0/24).</extracomment>
        <translation>The network %1 is wider than a /24: searching %2, around this computer, first.</translation>
    </message>
    <message numerus="yes">
        <source>找到 %n 部手机，请选择一部：</source>
        <extracomment>Above the list of phones the search found: %n is how many.</extracomment>
        <translation>
            <numerusform>Found %n phone; pick it or type an address:</numerusform>
            <numerusform>Found %n phones; pick one:</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>UpdateDialog</name>
    <message>
        <source>发现新版</source>
        <translation>New version available</translation>
    </message>
    <message>
        <source>现在去官网下载新版吗？</source>
        <translation>Go to the website and download it now?</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>不下载新版，关闭对话框</source>
        <translation>Close without downloading the new version</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>在浏览器中打开官网的下载页面</source>
        <translation>Open the download page in the browser</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>Tavrin</source>
        <translation>Tavrin</translation>
    </message>
    <message>
        <source>Tavrin ( %1 字)</source>
        <extracomment>The window title while a note is open: %1 is the note&apos;s character count on the phone.</extracomment>
        <translation>Tavrin (%1 characters)</translation>
    </message>
    <message>
        <source>设置字体大小%1</source>
        <extracomment>%1 is the font size in pixels.</extracomment>
        <translation>Font size: %1</translation>
    </message>
    <message>
        <source>设置内边距：%1</source>
        <extracomment>%1 is the inner margin in pixels.</extracomment>
        <translation>Inner margin: %1</translation>
    </message>
    <message>
        <source>设置文字颜色</source>
        <translation>Text color</translation>
    </message>
    <message>
        <source>设置背景颜色</source>
        <translation>Background color</translation>
    </message>
    <message>
        <source>设置字体:%1</source>
        <extracomment>%1 is the name of the editor&apos;s font.</extracomment>
        <translation>Font: %1</translation>
    </message>
    <message>
        <source>快捷键说明</source>
        <translation>Keyboard shortcuts</translation>
    </message>
</context>
<context>
    <name>tavrin::CommandLine</name>
    <message>
        <source>用电脑的键盘和屏幕编辑手机上打开的便签。</source>
        <translation>Write the note that is open on your phone with your computer&apos;s keyboard and screen.</translation>
    </message>
    <message>
        <source>启动时连接这个地址的手机，如同在地址栏输入了它。</source>
        <translation>Connect to the phone at this address at start, as if it had been typed into the address field.</translation>
    </message>
    <message>
        <source>地址</source>
        <translation>address</translation>
    </message>
    <message>
        <source>用 --help 查看可用的选项。</source>
        <translation>Run with --help to see the options.</translation>
    </message>
    <message>
        <source>多余的参数：%1</source>
        <translation>Unexpected arguments: %1</translation>
    </message>
    <message>
        <source>不是有效的地址：%1</source>
        <translation>Not a valid address: %1</translation>
    </message>
    <message>
        <source>显示本帮助。</source>
        <translation>Show this help.</translation>
    </message>
    <message>
        <source>显示版本号。</source>
        <translation>Show the version.</translation>
    </message>
    <message>
        <source>删除本机保存的全部历史版本和未发送的修改，然后退出。</source>
        <translation>Delete every version and unsent change kept on this computer, then exit.</translation>
    </message>
    <message>
        <source>无法删除：%1</source>
        <translation>Could not delete: %1</translation>
    </message>
    <message>
        <source>已删除全部历史版本：%1</source>
        <translation>Deleted the version history: %1</translation>
    </message>
</context>
<context>
    <name>tavrin::NoteFinder</name>
    <message>
        <source>搜索用时过长，已停止</source>
        <translation>The search took too long and was stopped</translation>
    </message>
    <message>
        <source>已从头继续查找</source>
        <translation>Continued from the top</translation>
    </message>
    <message>
        <source>已从末尾继续查找</source>
        <translation>Continued from the bottom</translation>
    </message>
    <message>
        <source>已替换 %1 处</source>
        <translation>Replaced %1</translation>
    </message>
</context>
<context>
    <name>tavrin::Shortcuts</name>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>字体大小</source>
        <translation>Font size</translation>
    </message>
    <message>
        <source>文字颜色</source>
        <translation>Text color</translation>
    </message>
    <message>
        <source>背景颜色</source>
        <translation>Background color</translation>
    </message>
    <message>
        <source>内边距</source>
        <translation>Inner margin</translation>
    </message>
    <message>
        <source>撤回</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>聚焦到文首</source>
        <translation>Go to the beginning</translation>
    </message>
    <message>
        <source>聚焦到文末</source>
        <translation>Go to the end</translation>
    </message>
    <message>
        <source>修改字体</source>
        <translation>Font</translation>
    </message>
    <message>
        <source>段首缩进+插入空行</source>
        <translation>Reformat the text</translation>
    </message>
    <message>
        <source>移除空行</source>
        <translation>Delete blank lines</translation>
    </message>
    <message>
        <source>移除段首缩进</source>
        <translation>Remove indentation</translation>
    </message>
    <message>
        <source>反撤回</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>%1:%2</source>
        <extracomment>One line of the shortcut help: %1 the keys, %2 what they do.</extracomment>
        <translation>%1: %2</translation>
    </message>
    <message>
        <source>历史版本</source>
        <translation>Version history</translation>
    </message>
    <message>
        <source>查找（Esc 关闭查找栏）</source>
        <translation>Find (Esc closes the find bar)</translation>
    </message>
    <message>
        <source>替换</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>查找下一个（或 Enter）</source>
        <translation>Find next (or Enter)</translation>
    </message>
    <message>
        <source>查找上一个（或 Shift+Enter）</source>
        <translation>Find previous (or Shift+Enter)</translation>
    </message>
    <message>
        <source>全部替换</source>
        <translation>Replace all</translation>
    </message>
    <message>
        <source>放大字体（或 Ctrl+滚轮）</source>
        <translation>Larger text (or Ctrl+wheel)</translation>
    </message>
    <message>
        <source>放大字体</source>
        <translation>Larger text</translation>
    </message>
    <message>
        <source>缩小字体</source>
        <translation>Smaller text</translation>
    </message>
    <message>
        <source>恢复默认字体大小</source>
        <translation>Default text size</translation>
    </message>
    <message>
        <source>全屏（Esc 退出）</source>
        <translation>Full screen (Esc leaves it)</translation>
    </message>
</context>
<context>
    <name>tavrin::UpdateChecker</name>
    <message>
        <source>检查更新</source>
        <translation>Check for updates</translation>
    </message>
    <message>
        <source>网络异常，请检查网络是否畅通～</source>
        <translation>Network error. Please check your connection.</translation>
    </message>
</context>
<context>
    <name>tavrin::VersionKeeper</name>
    <message>
        <source>历史版本未保存：历史库被另一个程序锁住</source>
        <translation>Versions not kept: another program holds the history locked</translation>
    </message>
    <message>
        <source>历史版本未保存：磁盘已满</source>
        <translation>Versions not kept: the disk is full</translation>
    </message>
    <message>
        <source>历史版本未保存：无法打开历史库（%1）</source>
        <translation>Versions not kept: cannot open the history (%1)</translation>
    </message>
    <message>
        <source>历史版本未保存：历史库已损坏（%1）</source>
        <translation>Versions not kept: the history is damaged (%1)</translation>
    </message>
    <message>
        <source>历史版本未保存：%1</source>
        <translation>Versions not kept: %1</translation>
    </message>
    <message>
        <source>载入</source>
        <translation>loaded</translation>
    </message>
    <message>
        <source>输入</source>
        <translation>typing</translation>
    </message>
    <message>
        <source>重排之前</source>
        <translation>before reformatting</translation>
    </message>
    <message>
        <source>全部替换之前</source>
        <translation>before Replace all</translation>
    </message>
    <message>
        <source>合并之前</source>
        <translation>before a merge</translation>
    </message>
    <message>
        <source>解决冲突之前</source>
        <translation>before resolving a conflict</translation>
    </message>
    <message>
        <source>恢复之前</source>
        <translation>before a restore</translation>
    </message>
    <message>
        <source>移除空行之前</source>
        <translation>before removing blank lines</translation>
    </message>
    <message>
        <source>移除缩进之前</source>
        <translation>before removing indentation</translation>
    </message>
    <message>
        <source>⋯ %1 行未变 ⋯</source>
        <extracomment>Stands for unchanged lines left out of the differences shown; %1 is how many.</extracomment>
        <translation>⋯ %1 unchanged lines ⋯</translation>
    </message>
    <message>
        <source>⋯ 另有 %1 行差异未显示，可复制全文查看 ⋯</source>
        <extracomment>Stands for the lines of differences not shown; %1 is how many.</extracomment>
        <translation>⋯ %1 more lines of differences not shown; copy the version to see it whole ⋯</translation>
    </message>
    <message>
        <source>历史版本未保存：无法写入磁盘（%1）</source>
        <translation>Versions not kept: cannot write to the disk (%1)</translation>
    </message>
</context>
<context>
    <name>tavrin::link</name>
    <message>
        <source>请长按便签APP的扫码按钮启动服务</source>
        <translation>Press and hold the scan button in the note app to start its service</translation>
    </message>
    <message>
        <source>请打开一篇纯文本便签</source>
        <translation>Please open a plain-text note</translation>
    </message>
</context>
</TS>
