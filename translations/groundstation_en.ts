<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>ClipExport</name>
    <message>
        <source>无录像</source>
        <translation>No recording</translation>
    </message>
    <message>
        <source>横滚 %1  俯仰 %2  偏航 %3</source>
        <translation>Roll %1  Pitch %2  Yaw %3</translation>
    </message>
    <message>
        <source>电量 %1  电流 %2  电压 %3</source>
        <translation>Battery %1  Current %2  Voltage %3</translation>
    </message>
    <message>
        <source>链路 %1</source>
        <translation>Link %1</translation>
    </message>
</context>
<context>
    <name>ClipExportDialog</name>
    <message>
        <source>导出片段</source>
        <translation>Export clip</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>From</translation>
    </message>
    <message>
        <source>结束</source>
        <translation>To</translation>
    </message>
    <message>
        <source>输出文件</source>
        <translation>Output file</translation>
    </message>
    <message>
        <source>浏览…</source>
        <translation>Browse…</translation>
    </message>
    <message>
        <source>导出</source>
        <translation>Export</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>正在导出…</source>
        <translation>Exporting…</translation>
    </message>
    <message>
        <source>片段已导出</source>
        <translation>Clip exported</translation>
    </message>
    <message>
        <source>已取消导出</source>
        <translation>Export cancelled</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export failed</translation>
    </message>
    <message>
        <source>MP4 视频 (*.mp4)</source>
        <translation>MP4 video (*.mp4)</translation>
    </message>
    <message>
        <source>结束时间须晚于开始时间</source>
        <translation>The end must be later than the start</translation>
    </message>
    <message>
        <source>请选择输出文件</source>
        <translation>Choose an output file</translation>
    </message>
</context>
<context>
    <name>Command</name>
    <message>
        <source>上升</source>
        <translation>Climb</translation>
    </message>
    <message>
        <source>下降</source>
        <translation>Descend</translation>
    </message>
    <message>
        <source>起飞</source>
        <translation>Take off</translation>
    </message>
    <message>
        <source>降落</source>
        <translation>Land</translation>
    </message>
    <message>
        <source>紧急停止</source>
        <translation>Emergency stop</translation>
    </message>
    <message>
        <source>向前</source>
        <translation>Forward</translation>
    </message>
    <message>
        <source>前右</source>
        <translation>Forward right</translation>
    </message>
    <message>
        <source>向右</source>
        <translation>Right</translation>
    </message>
    <message>
        <source>后右</source>
        <translation>Back right</translation>
    </message>
    <message>
        <source>向后</source>
        <translation>Back</translation>
    </message>
    <message>
        <source>后左</source>
        <translation>Back left</translation>
    </message>
    <message>
        <source>向左</source>
        <translation>Left</translation>
    </message>
    <message>
        <source>前左</source>
        <translation>Forward left</translation>
    </message>
</context>
<context>
    <name>DetectionOverlay</name>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>结果图片不存在</source>
        <translation>The result picture does not exist</translation>
    </message>
</context>
<context>
    <name>FlightTableModel</name>
    <message>
        <source>%1 → %2（最低 %3）</source>
        <translation>%1 → %2 (lowest %3)</translation>
    </message>
    <message>
        <source>%1（起飞 %2，降落 %3）</source>
        <translation>%1 (take-offs %2, landings %3)</translation>
    </message>
    <message>
        <source>进行中</source>
        <translation>In progress</translation>
    </message>
    <message>
        <source>已损坏</source>
        <translation>Damaged</translation>
    </message>
    <message>
        <source>完整</source>
        <translation>Complete</translation>
    </message>
    <message>
        <source>开始时间</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>帧数</source>
        <translation>Frames</translation>
    </message>
    <message>
        <source>电量（起 → 止，最低）</source>
        <translation>Battery (start → end, lowest)</translation>
    </message>
    <message>
        <source>数据中断</source>
        <translation>Data gaps</translation>
    </message>
    <message>
        <source>重连</source>
        <translation>Reconnections</translation>
    </message>
    <message>
        <source>指令</source>
        <translation>Commands</translation>
    </message>
    <message>
        <source>最大倾角</source>
        <translation>Largest tilt</translation>
    </message>
    <message>
        <source>来源</source>
        <translation>Source</translation>
    </message>
    <message>
        <source>录像</source>
        <translation>Recordings</translation>
    </message>
    <message>
        <source>照片</source>
        <translation>Photos</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>State</translation>
    </message>
</context>
<context>
    <name>FlightTimeline</name>
    <message>
        <source>已连接</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>重连中</source>
        <translation>reconnecting</translation>
    </message>
    <message>
        <source>数据中断</source>
        <translation>data interrupted</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>not connected</translation>
    </message>
</context>
<context>
    <name>FlightsPage</name>
    <message>
        <source>添加飞行记录文件夹</source>
        <translation>Add a flight record folder</translation>
    </message>
    <message>
        <source>飞行记录</source>
        <translation>Flights</translation>
    </message>
    <message>
        <source>文件夹</source>
        <translation>Folders</translation>
    </message>
    <message>
        <source>飞行</source>
        <translation>Flights</translation>
    </message>
    <message>
        <source>添加文件夹…</source>
        <translation>Add folder…</translation>
    </message>
    <message>
        <source>移除文件夹</source>
        <translation>Remove folder</translation>
    </message>
    <message>
        <source>从</source>
        <translation>From</translation>
    </message>
    <message>
        <source>到</source>
        <translation>to</translation>
    </message>
    <message>
        <source>不限</source>
        <translation>Any</translation>
    </message>
    <message>
        <source>按文件名或来源筛选</source>
        <translation>Filter by file name or source</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>正在读取飞行记录 %v / %m</source>
        <translation>Reading flight records %v / %m</translation>
    </message>
    <message>
        <source>打开</source>
        <translation>Open</translation>
    </message>
    <message>
        <source>在文件夹中显示</source>
        <translation>Show in folder</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>飞行记录文件夹</source>
        <translation>Flight record folder</translation>
    </message>
    <message>
        <source>共 %1 次飞行</source>
        <translation>Flights: %1</translation>
    </message>
    <message>
        <source>共 %1 次飞行，显示 %2 次</source>
        <translation>Flights: %1, shown: %2</translation>
    </message>
    <message>
        <source>删除飞行记录</source>
        <translation>Delete flight record</translation>
    </message>
    <message>
        <source>该飞行记录正在写入，不能删除</source>
        <translation>This flight record is still being written and cannot be deleted</translation>
    </message>
    <message>
        <source>删除 %1 及其 %2 个录像文件、%3 张照片？
文件将移到回收站，没有回收站时直接删除。</source>
        <translation>Delete %1 with its %2 recording files and %3 photos?
The files go to the trash, or are deleted where there is none.</translation>
    </message>
    <message>
        <source>以下文件未能删除：
%1</source>
        <translation>These files could not be deleted:
%1</translation>
    </message>
</context>
<context>
    <name>GroundStation</name>
    <message>
        <source>未连接</source>
        <translation>not connected</translation>
    </message>
    <message>
        <source>正在连接</source>
        <translation>connecting</translation>
    </message>
    <message>
        <source>正在重连</source>
        <translation>reconnecting</translation>
    </message>
    <message>
        <source>数据中断</source>
        <translation>data interrupted</translation>
    </message>
    <message>
        <source>俯仰 %1°  横滚 %2°  偏航 %3°
电池 %4  %5</source>
        <translation>Pitch %1°  Roll %2°  Yaw %3°
Battery %4  %5</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>connected</translation>
    </message>
</context>
<context>
    <name>HomePage</name>
    <message>
        <source>串口连接</source>
        <translation>Link port connection</translation>
    </message>
    <message>
        <source>串口:</source>
        <translation>Link port:</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>飞行控制</source>
        <translation>Flight controls</translation>
    </message>
    <message>
        <source>起飞</source>
        <translation>Take off</translation>
    </message>
    <message>
        <source>降落</source>
        <translation>Land</translation>
    </message>
    <message>
        <source>键盘操作</source>
        <translation>Keyboard controls</translation>
    </message>
    <message>
        <source>数据发送</source>
        <translation>Send data</translation>
    </message>
    <message>
        <source>输入要发送的数据...</source>
        <translation>Type the data to send...</translation>
    </message>
    <message>
        <source>16进制发送</source>
        <translation>Send as hex</translation>
    </message>
    <message>
        <source>清除</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>发送</source>
        <translation>Send</translation>
    </message>
</context>
<context>
    <name>KeyMap</name>
    <message>
        <source>空格</source>
        <translation>Space</translation>
    </message>
    <message>
        <source>（未设置）</source>
        <translation>(not set)</translation>
    </message>
    <message>
        <source>斜向: 同时按两个方向键（如 %1 + %2 为前右）</source>
        <translation>Diagonal: hold two direction keys together (%1 + %2 is forward right)</translation>
    </message>
    <message>
        <source>%1: %2（按住 0.5 秒）</source>
        <translation>%1: %2 (hold 0.5 s)</translation>
    </message>
    <message>
        <source>%1: %2（立即发送）</source>
        <translation>%1: %2 (sent at once)</translation>
    </message>
    <message>
        <source>按住方向或高度键时每秒发送 %1 次，松开即停止。</source>
        <translation>A held direction or height key is sent %1 times a second and stops when released.</translation>
    </message>
    <message>
        <source>手柄: 左摇杆 八个方向；右摇杆上下 上升/下降；A 或 Start 按住 0.5 秒 起飞；B 按住 0.5 秒 降落；Back + Start 紧急停止。</source>
        <translation>Controller: left stick, the eight directions; right stick up/down, climb/descend; A or Start held 0.5 s, take off; B held 0.5 s, land; Back + Start, emergency stop.</translation>
    </message>
    <message>
        <source>按键可在 config.json 的 input 部分修改。</source>
        <translation>The keys can be changed in the input section of config.json.</translation>
    </message>
    <message>
        <source>光标在输入框中时，按键用于输入，不用于飞行；按 Esc 离开输入框。用 Tab 选中的按钮只保留空格和回车，列表和下拉框只保留方向键，其余飞行按键在任何地方都用于飞行。</source>
        <translation>While the cursor is in a text field, keys type there and do not fly; press Esc to leave it. A button reached with Tab keeps only Space and Enter, a list or box only the arrows; every other flight key flies wherever the focus is.</translation>
    </message>
    <message>
        <source>串口可发送指令时，%1 在任何控件上都是紧急停止（输入框中除外）。</source>
        <translation>While the link port takes commands, %1 is the emergency stop on any control (except in a text field).</translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>无人机控制软件</source>
        <translation>Drone Ground Station</translation>
    </message>
    <message>
        <source>语言:</source>
        <translation>Language:</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>System language</translation>
    </message>
    <message>
        <source>首页</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>实时数据</source>
        <translation>Live video</translation>
    </message>
    <message>
        <source>数据波影</source>
        <translation>Telemetry plot</translation>
    </message>
    <message>
        <source>语音控制</source>
        <translation>Voice control</translation>
    </message>
    <message>
        <source>图像识别</source>
        <translation>Image recognition</translation>
    </message>
    <message>
        <source>视频流设置</source>
        <translation>Video stream settings</translation>
    </message>
    <message>
        <source>连接类型:</source>
        <translation>Protocol:</translation>
    </message>
    <message>
        <source>IP地址:</source>
        <translation>IP address:</translation>
    </message>
    <message>
        <source>端口:</source>
        <translation>Port:</translation>
    </message>
    <message>
        <source>Wi-Fi网络:</source>
        <translation>Wi-Fi:</translation>
    </message>
    <message>
        <source>Wi-Fi密码:</source>
        <translation>Password:</translation>
    </message>
    <message>
        <source>扫描</source>
        <translation>Scan</translation>
    </message>
    <message>
        <source>电量状态</source>
        <translation>Battery</translation>
    </message>
    <message>
        <source>电量:</source>
        <translation>Charge:</translation>
    </message>
    <message>
        <source>数据日志</source>
        <translation>Data log</translation>
    </message>
    <message>
        <source>显示日志</source>
        <translation>Show log</translation>
    </message>
    <message>
        <source>共享: 已连接</source>
        <translation>Sharing: connected</translation>
    </message>
    <message>
        <source>共享: 重连中</source>
        <translation>Sharing: reconnecting</translation>
    </message>
    <message>
        <source>手柄: </source>
        <translation>Controller: </translation>
    </message>
    <message>
        <source>打开飞行记录</source>
        <translation>Open flight record</translation>
    </message>
    <message>
        <source>飞行记录 (*.csv)</source>
        <translation>Flight records (*.csv)</translation>
    </message>
    <message>
        <source> [推荐]</source>
        <translation> [recommended]</translation>
    </message>
    <message>
        <source> - 设置中的地址</source>
        <translation> - address from settings</translation>
    </message>
    <message>
        <source> - 设置中的串口</source>
        <translation> - link port from settings</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>请选择串口</source>
        <translation>Choose a link port</translation>
    </message>
    <message>
        <source>● 未连接</source>
        <translation>● Not connected</translation>
    </message>
    <message>
        <source>● 已连接</source>
        <translation>● Connected</translation>
    </message>
    <message>
        <source>● 重连中 (第 %1 次)</source>
        <translation>● Reconnecting (attempt %1)</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>not connected</translation>
    </message>
    <message>
        <source>正在连接</source>
        <translation>connecting</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>connected</translation>
    </message>
    <message>
        <source>重连中</source>
        <translation>reconnecting</translation>
    </message>
    <message>
        <source>回放中</source>
        <translation>replaying</translation>
    </message>
    <message>
        <source>已离线</source>
        <translation>offline</translation>
    </message>
    <message>
        <source>观察: 对方</source>
        <translation>Observed station: </translation>
    </message>
    <message>
        <source>状态未知</source>
        <translation>state unknown</translation>
    </message>
    <message>
        <source>串口错误</source>
        <translation>Link port error</translation>
    </message>
    <message>
        <source>观察模式，不发送指令</source>
        <translation>Observer mode: no command is sent</translation>
    </message>
    <message>
        <source>串口未连接</source>
        <translation>The link port is not connected</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>16进制数据长度必须是偶数</source>
        <translation>Hex data must have an even number of digits</translation>
    </message>
    <message>
        <source>无效的16进制数据: 位置 %1 的字符 &apos;%2&apos; 不是16进制数字</source>
        <translation>Invalid hex data: the character &apos;%2&apos; at position %1 is not a hex digit</translation>
    </message>
    <message>
        <source>数据: 无</source>
        <translation>Data: none</translation>
    </message>
    <message>
        <source>数据: 中断 %1 秒</source>
        <translation>Data: interrupted %1 s</translation>
    </message>
    <message>
        <source>数据: 接收中 %1 帧/秒</source>
        <translation>Data: receiving %1 frames/s</translation>
    </message>
    <message>
        <source>● 记录失败</source>
        <translation>● Flight record failed</translation>
    </message>
    <message>
        <source>● 记录中</source>
        <translation>● Recording flight</translation>
    </message>
    <message>
        <source>录像失败</source>
        <translation>Video recording failed</translation>
    </message>
    <message>
        <source>正在扫描...</source>
        <translation>Scanning...</translation>
    </message>
    <message>
        <source>未找到Wi-Fi网络</source>
        <translation>No Wi-Fi network found</translation>
    </message>
    <message>
        <source>连接视频流</source>
        <translation>Connect video stream</translation>
    </message>
    <message>
        <source>正在连接Wi-Fi...</source>
        <translation>Joining Wi-Fi...</translation>
    </message>
    <message>
        <source>断开视频流</source>
        <translation>Disconnect video stream</translation>
    </message>
    <message>
        <source>请选择Wi-Fi网络</source>
        <translation>Choose a Wi-Fi network</translation>
    </message>
    <message>
        <source>Wi-Fi连接失败</source>
        <translation>Could not join the Wi-Fi network</translation>
    </message>
    <message>
        <source>请输入IP地址</source>
        <translation>Enter the IP address</translation>
    </message>
    <message>
        <source>成功</source>
        <translation>Success</translation>
    </message>
    <message>
        <source>照片已保存到:
</source>
        <translation>Photo saved to:
</translation>
    </message>
    <message>
        <source>失败</source>
        <translation>Failed</translation>
    </message>
    <message>
        <source>拍照失败，请检查视频流连接</source>
        <translation>Could not take the photo; check the video stream connection</translation>
    </message>
    <message>
        <source>视频流未连接，无法拍照</source>
        <translation>The video stream is not connected; no photo can be taken</translation>
    </message>
    <message>
        <source>保存照片</source>
        <translation>Save photo</translation>
    </message>
    <message>
        <source>图片文件 (*.jpg *.jpeg *.png);;所有文件 (*)</source>
        <translation>Pictures (*.jpg *.jpeg *.png);;All files (*)</translation>
    </message>
    <message>
        <source>● 等待对方状态</source>
        <translation>● Waiting for the observed station</translation>
    </message>
    <message>
        <source>连接错误</source>
        <translation>Connection error</translation>
    </message>
    <message>
        <source>串口未连接，按键未发送</source>
        <translation>Link port not connected: key not sent</translation>
    </message>
    <message>
        <source>● 对方%1</source>
        <translation>● Observed station %1</translation>
    </message>
    <message>
        <source>飞行记录</source>
        <translation>Flights</translation>
    </message>
    <message>
        <source>飞行回看</source>
        <translation>Flight review</translation>
    </message>
    <message>
        <source>机群</source>
        <translation>Room</translation>
    </message>
    <message>
        <source> · 已拒绝 %1 条控制消息</source>
        <translation> · %1 control messages refused</translation>
    </message>
</context>
<context>
    <name>Message</name>
    <message>
        <source>地址无效: %1</source>
        <translation>Invalid address: %1</translation>
    </message>
    <message>
        <source>地址缺少端口: %1</source>
        <translation>The address has no port: %1</translation>
    </message>
    <message>
        <source>未知错误: %1</source>
        <translation>Unknown error: %1</translation>
    </message>
    <message>
        <source>无效的波特率: %1</source>
        <translation>Invalid baud rate: %1</translation>
    </message>
    <message>
        <source>串口读取错误: %1</source>
        <translation>Link port read error: %1</translation>
    </message>
    <message>
        <source>网络连接错误: %1</source>
        <translation>Network connection error: %1</translation>
    </message>
    <message>
        <source>密码文件须只有所有者可读写: %1</source>
        <translation>Only its owner may read or write the password file: %1</translation>
    </message>
    <message>
        <source>无法读取密码文件: %1</source>
        <translation>Cannot read the password file: %1</translation>
    </message>
    <message>
        <source>不是飞行记录文件</source>
        <translation>Not a flight record file</translation>
    </message>
    <message>
        <source>视频流未连接，无法录像</source>
        <translation>The video stream is not connected; nothing can be recorded</translation>
    </message>
    <message>
        <source>无法写入 %1</source>
        <translation>Cannot write %1</translation>
    </message>
    <message>
        <source>无法加载视频模块: %1</source>
        <translation>Cannot load the video module: %1</translation>
    </message>
    <message>
        <source>连接超时</source>
        <translation>Timed out</translation>
    </message>
    <message>
        <source>连接错误: %1</source>
        <translation>Connection error: %1</translation>
    </message>
    <message>
        <source>连接失败: %1</source>
        <translation>Connection failed: %1</translation>
    </message>
    <message>
        <source>创建Wi-Fi配置文件失败: %1</source>
        <translation>Could not create the Wi-Fi profile: %1</translation>
    </message>
    <message>
        <source>未找到Wi-Fi接口</source>
        <translation>No Wi-Fi interface found</translation>
    </message>
    <message>
        <source>不支持的操作系统: %1</source>
        <translation>Unsupported operating system: %1</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>unknown</translation>
    </message>
    <message>
        <source>未知手柄</source>
        <translation>Unknown controller</translation>
    </message>
    <message>
        <source>另一个识别任务正在进行，请等它结束后再试</source>
        <translation>Another recognition job is running; try again when it has finished</translation>
    </message>
    <message>
        <source>正在更新配置文件...</source>
        <translation>Updating the configuration file...</translation>
    </message>
    <message>
        <source>正在加载模型...</source>
        <translation>Loading the model...</translation>
    </message>
    <message>
        <source>正在识别图像...</source>
        <translation>Recognizing the picture...</translation>
    </message>
    <message>
        <source>检测过程出错: %1</source>
        <translation>Error during detection: %1</translation>
    </message>
    <message>
        <source>识别过程出错: %1</source>
        <translation>Error during recognition: %1</translation>
    </message>
    <message>
        <source>错误：%1</source>
        <translation>Error: %1</translation>
    </message>
    <message>
        <source>识别失败: %1</source>
        <translation>Recognition failed: %1</translation>
    </message>
    <message>
        <source>识别已取消</source>
        <translation>Recognition cancelled</translation>
    </message>
    <message>
        <source>结果图片未生成</source>
        <translation>No result picture was written</translation>
    </message>
    <message>
        <source>图片路径无法写入配置文件: %1</source>
        <translation>The picture&apos;s path cannot be written into the configuration file: %1</translation>
    </message>
    <message>
        <source>无法复制图片: %1</source>
        <translation>Cannot copy the picture: %1</translation>
    </message>
    <message>
        <source>配置文件中没有 [config] 部分</source>
        <translation>The configuration file has no [config] section</translation>
    </message>
    <message>
        <source>无法创建目录: %1</source>
        <translation>Cannot create the folder: %1</translation>
    </message>
    <message>
        <source>model目录不存在: %1</source>
        <translation>The model folder does not exist: %1</translation>
    </message>
    <message>
        <source>未找到run.py文件: %1</source>
        <translation>run.py not found: %1</translation>
    </message>
    <message>
        <source>无法启动识别进程 %1: %2</source>
        <translation>Cannot start the recognition process %1: %2</translation>
    </message>
    <message>
        <source>识别进程意外退出 (%1)</source>
        <translation>The recognition process ended unexpectedly (%1)</translation>
    </message>
    <message>
        <source>信号 %1</source>
        <translation>signal %1</translation>
    </message>
    <message>
        <source>退出码 %1</source>
        <translation>exit code %1</translation>
    </message>
    <message>
        <source>识别超时 (超过 %1 秒)，已结束识别进程</source>
        <translation>Recognition timed out (over %1 s); the recognition process was ended</translation>
    </message>
    <message>
        <source>不是有效的 UTF-8 文本 (第 %1 字节)</source>
        <translation>not valid UTF-8 text (byte %1)</translation>
    </message>
    <message>
        <source>模型路径不存在: %1
请确保vosk模型已下载到项目目录</source>
        <translation>Model folder not found: %1
Make sure the Vosk model is downloaded and unpacked beside the program</translation>
    </message>
    <message>
        <source>缺少依赖库 - %1
请安装 Vosk 语音识别库 (libvosk，放在程序旁边) 和 PortAudio 音频库</source>
        <translation>Missing library - %1
Install the Vosk speech recognition library (libvosk, beside the program) and the PortAudio audio library</translation>
    </message>
    <message>
        <source>正在监听语音...</source>
        <translation>Listening...</translation>
    </message>
    <message>
        <source>初始化错误: %1</source>
        <translation>Start-up error: %1</translation>
    </message>
    <message>
        <source>识别错误: %1</source>
        <translation>Recognition error: %1</translation>
    </message>
    <message>
        <source>已停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>无法从该目录加载语音模型: %1</source>
        <translation>Cannot load a speech model from this folder: %1</translation>
    </message>
    <message>
        <source>无法创建语音识别器</source>
        <translation>Cannot create the speech recognizer</translation>
    </message>
    <message>
        <source>语音识别器无法处理音频数据</source>
        <translation>The speech recognizer cannot process the audio data</translation>
    </message>
    <message>
        <source>无法解析识别结果: %1</source>
        <translation>Cannot read the recognition result: %1</translation>
    </message>
    <message>
        <source>模型路径不存在: %1
请确保vosk模型已下载到项目目录
可将模型文件夹 %2 放在以下任一位置:
%3</source>
        <translation>Model folder not found: %1
Make sure the Vosk model is downloaded and unpacked beside the program
The model folder %2 can go in either of these places:
%3</translation>
    </message>
    <message>
        <source>无法连接 %1：%2</source>
        <translation>Cannot connect to %1: %2</translation>
    </message>
    <message>
        <source>与 %1 的连接中断：%2</source>
        <translation>The connection to %1 was lost: %2</translation>
    </message>
    <message>
        <source>串口 %1 不存在</source>
        <translation>Port %1 does not exist</translation>
    </message>
    <message>
        <source>串口 %1 已被其他程序占用</source>
        <translation>Port %1 is in use by another program</translation>
    </message>
    <message>
        <source>无权访问串口 %1</source>
        <translation>No permission to open port %1</translation>
    </message>
    <message>
        <source>无法打开串口 %1：%2</source>
        <translation>Cannot open port %1: %2</translation>
    </message>
    <message>
        <source>对方拒绝连接</source>
        <translation>connection refused</translation>
    </message>
    <message>
        <source>找不到主机</source>
        <translation>host not found</translation>
    </message>
    <message>
        <source>网络不可达</source>
        <translation>network unreachable</translation>
    </message>
    <message>
        <source>对方没有应答</source>
        <translation>no answer</translation>
    </message>
    <message>
        <source>对方关闭了连接</source>
        <translation>the other side closed the connection</translation>
    </message>
    <message>
        <source>代理服务器拒绝：未获授权</source>
        <translation>the broker refused: not authorised</translation>
    </message>
    <message>
        <source>代理服务器拒绝：用户名或密码错误</source>
        <translation>the broker refused: bad user name or password</translation>
    </message>
    <message>
        <source>设备读写失败</source>
        <translation>input/output error</translation>
    </message>
    <message>
        <source>所选时段没有录像</source>
        <translation>Nothing was filmed in the chosen range</translation>
    </message>
    <message>
        <source>无法读取录像 %1</source>
        <translation>Cannot read the recording %1</translation>
    </message>
</context>
<context>
    <name>PicPage</name>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>等待识别结果</source>
        <translation>Waiting for a result</translation>
    </message>
    <message>
        <source>暂无识别结果</source>
        <translation>No result yet</translation>
    </message>
    <message>
        <source>图像识别</source>
        <translation>Image recognition</translation>
    </message>
    <message>
        <source>原图</source>
        <translation>Original picture</translation>
    </message>
    <message>
        <source>十
请选择待识别图片</source>
        <translation>+
Choose a picture to recognize</translation>
    </message>
    <message>
        <source>开始识别 ➜</source>
        <translation>Start recognition ➜</translation>
    </message>
    <message>
        <source>取消识别</source>
        <translation>Cancel recognition</translation>
    </message>
    <message>
        <source>识别结果图</source>
        <translation>Result picture</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>识别结果</source>
        <translation>Recognition result</translation>
    </message>
    <message>
        <source>选择图片</source>
        <translation>Choose a picture</translation>
    </message>
    <message>
        <source>图片文件 (*.jpg *.jpeg *.png *.bmp);;所有文件 (*.*)</source>
        <translation>Pictures (*.jpg *.jpeg *.png *.bmp);;All files (*.*)</translation>
    </message>
    <message>
        <source>警告</source>
        <translation>Warning</translation>
    </message>
    <message>
        <source>请先选择图片</source>
        <translation>Choose a picture first</translation>
    </message>
    <message>
        <source>错误</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>配置文件不存在: </source>
        <translation>Configuration file not found: </translation>
    </message>
    <message>
        <source>正在初始化...</source>
        <translation>Starting...</translation>
    </message>
    <message>
        <source>无法启动识别线程</source>
        <translation>Cannot start the recognition thread</translation>
    </message>
    <message>
        <source>正在启动识别任务...</source>
        <translation>Starting the recognition job...</translation>
    </message>
    <message>
        <source>正在取消识别...</source>
        <translation>Cancelling recognition...</translation>
    </message>
    <message>
        <source>识别已取消</source>
        <translation>Recognition cancelled</translation>
    </message>
    <message>
        <source>识别失败</source>
        <translation>Recognition failed</translation>
    </message>
    <message>
        <source>识别完成</source>
        <translation>Recognition finished</translation>
    </message>
    <message>
        <source>结果图片加载失败</source>
        <translation>Cannot load the result picture</translation>
    </message>
    <message>
        <source>未检测到目标物品</source>
        <translation>No target found</translation>
    </message>
    <message>
        <source>读取 result.txt 时出错: </source>
        <translation>Error reading result.txt: </translation>
    </message>
    <message>
        <source>未找到 result.txt</source>
        <translation>result.txt not found</translation>
    </message>
</context>
<context>
    <name>PilotBar</name>
    <message>
        <source>控制: 无</source>
        <translation>Control: nobody</translation>
    </message>
    <message>
        <source>控制: 本地</source>
        <translation>Control: local</translation>
    </message>
    <message>
        <source>控制: 席位 %1</source>
        <translation>Control: seat %1</translation>
    </message>
    <message>
        <source>席位 %1 请求控制</source>
        <translation>Seat %1 requests control</translation>
    </message>
    <message>
        <source>席位 %1 正在控制飞行器</source>
        <translation>Seat %1 is flying the aircraft</translation>
    </message>
    <message>
        <source>同意</source>
        <translation>Grant</translation>
    </message>
    <message>
        <source>拒绝</source>
        <translation>Refuse</translation>
    </message>
    <message>
        <source>收回控制</source>
        <translation>Take back control</translation>
    </message>
    <message>
        <source>席位 %1 发送了指令: %2</source>
        <translation>Seat %1 sent: %2</translation>
    </message>
</context>
<context>
    <name>RealtimeDataPage</name>
    <message>
        <source>就绪</source>
        <translation>Ready</translation>
    </message>
    <message>
        <source>视频流</source>
        <translation>Video stream</translation>
    </message>
    <message>
        <source>等待连接视频流...</source>
        <translation>Waiting for the video stream...</translation>
    </message>
    <message>
        <source>视频中断，正在重连…</source>
        <translation>Video lost, reconnecting…</translation>
    </message>
    <message>
        <source>拍照</source>
        <translation>Take photo</translation>
    </message>
    <message>
        <source>拍照到...</source>
        <translation>Save photo as...</translation>
    </message>
    <message>
        <source>拍照检测</source>
        <translation>Snapshot detection</translation>
    </message>
    <message>
        <source>实时检测</source>
        <translation>Live detection</translation>
    </message>
    <message>
        <source>取消识别</source>
        <translation>Cancel recognition</translation>
    </message>
    <message>
        <source>停止录像</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>录像</source>
        <translation>Record video</translation>
    </message>
    <message>
        <source>%1 帧/秒</source>
        <translation>%1 frames/s</translation>
    </message>
    <message>
        <source>检测状态</source>
        <translation>Detection status</translation>
    </message>
    <message>
        <source>● 录像 %1:%2</source>
        <translation>● REC %1:%2</translation>
    </message>
    <message>
        <source>无法捕获当前帧</source>
        <translation>Cannot capture the current frame</translation>
    </message>
    <message>
        <source>保存快照失败: </source>
        <translation>Could not save the snapshot: </translation>
    </message>
    <message>
        <source>视频流未连接</source>
        <translation>The video stream is not connected</translation>
    </message>
    <message>
        <source>正在检测...</source>
        <translation>Detecting...</translation>
    </message>
    <message>
        <source>检测失败: 无法启动识别线程</source>
        <translation>Detection failed: cannot start the recognition thread</translation>
    </message>
    <message>
        <source>正在取消识别...</source>
        <translation>Cancelling recognition...</translation>
    </message>
    <message>
        <source>检测已取消</source>
        <translation>Detection cancelled</translation>
    </message>
    <message>
        <source>检测失败: </source>
        <translation>Detection failed: </translation>
    </message>
    <message>
        <source>检测完成 - 未检测到目标物品</source>
        <translation>Detection finished - no target found</translation>
    </message>
    <message>
        <source>检测完成 - 识别结果: </source>
        <translation>Detection finished - result: </translation>
    </message>
    <message>
        <source>检测完成 - 读取结果失败: </source>
        <translation>Detection finished - could not read the result: </translation>
    </message>
    <message>
        <source>检测完成 - 未找到结果文件</source>
        <translation>Detection finished - no result file found</translation>
    </message>
    <message>
        <source>实时检测已开启，每5秒检测一次...</source>
        <translation>Live detection on, every 5 s...</translation>
    </message>
    <message>
        <source>实时检测已停止</source>
        <translation>Live detection stopped</translation>
    </message>
</context>
<context>
    <name>ReviewPicture</name>
    <message>
        <source>无录像</source>
        <translation>No recording</translation>
    </message>
</context>
<context>
    <name>ReviewWindow</name>
    <message>
        <source>飞行回看 — %1</source>
        <translation>Flight review — %1</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export image</translation>
    </message>
    <message>
        <source>导出数据</source>
        <translation>Export data</translation>
    </message>
    <message>
        <source>导出片段…</source>
        <translation>Export clip…</translation>
    </message>
    <message>
        <source>光标处的数值</source>
        <translation>Values at the cursor</translation>
    </message>
    <message>
        <source>数据日志</source>
        <translation>Data log</translation>
    </message>
    <message>
        <source>横滚</source>
        <translation>Roll</translation>
    </message>
    <message>
        <source>俯仰</source>
        <translation>Pitch</translation>
    </message>
    <message>
        <source>偏航</source>
        <translation>Yaw</translation>
    </message>
    <message>
        <source>电池</source>
        <translation>Battery</translation>
    </message>
    <message>
        <source>电流</source>
        <translation>Current</translation>
    </message>
    <message>
        <source>电压</source>
        <translation>Voltage</translation>
    </message>
    <message>
        <source>链路</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>没有视频画面</source>
        <translation>No video picture</translation>
    </message>
    <message>
        <source>按键：K 播放/暂停；空格 播放/暂停（链路可发指令时空格为紧急停止）；← / → 前后一帧；Shift+← / Shift+→ 前后一秒；Home / End 开头 / 结尾；回看不会向飞机发送任何指令</source>
        <translation>Keys: K play/pause; Space play/pause (emergency stop while the link takes commands); ← / → one frame back/forward; Shift+← / Shift+→ one second; Home / End start / end; a review never sends a command to the aircraft</translation>
    </message>
    <message>
        <source>角度 (°)</source>
        <translation>Angle (°)</translation>
    </message>
    <message>
        <source>时间 (s)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>电流 (A)</source>
        <translation>Current (A)</translation>
    </message>
    <message>
        <source>电压 (V)</source>
        <translation>Voltage (V)</translation>
    </message>
    <message>
        <source>俯仰 (pitch)</source>
        <translation>Pitch</translation>
    </message>
    <message>
        <source>横滚 (roll)</source>
        <translation>Roll</translation>
    </message>
    <message>
        <source>偏航 (yaw)</source>
        <translation>Yaw</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG image (*.png)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV file (*.csv)</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export failed</translation>
    </message>
    <message>
        <source>无法写入: </source>
        <translation>Cannot write: </translation>
    </message>
    <message>
        <source>[ / ] 减速 / 加速；Ctrl+I 导出图片；Ctrl+D 导出数据；Ctrl+E 导出片段</source>
        <translation>[ / ] slower / faster; Ctrl+I export image; Ctrl+D export data; Ctrl+E export clip</translation>
    </message>
</context>
<context>
    <name>RoomPage</name>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>正在连接 %1…</source>
        <translation>Connecting to %1…</translation>
    </message>
    <message>
        <source>已连接 %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <source>连接中断 (%1)，正在重连</source>
        <translation>Connection lost (%1), reconnecting</translation>
    </message>
    <message numerus="yes">
        <source>%n 个站点</source>
        <translation>
            <numerusform>%n station</numerusform>
            <numerusform>%n stations</numerusform>
        </translation>
    </message>
    <message>
        <source>机群</source>
        <translation>Room</translation>
    </message>
    <message>
        <source>排序:</source>
        <translation>Order:</translation>
    </message>
    <message>
        <source>出现顺序</source>
        <translation>As they appeared</translation>
    </message>
    <message>
        <source>按名称</source>
        <translation>By name</translation>
    </message>
    <message>
        <source>故障优先</source>
        <translation>Trouble first</translation>
    </message>
    <message>
        <source>站点的排列顺序</source>
        <translation>Order of the stations</translation>
    </message>
    <message>
        <source>尚未收到任何站点的消息</source>
        <translation>No message from any station yet</translation>
    </message>
</context>
<context>
    <name>StationTile</name>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>已连接</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>连接中</source>
        <translation>Connecting</translation>
    </message>
    <message>
        <source>重连中</source>
        <translation>Reconnecting</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>离线</source>
        <translation>Offline</translation>
    </message>
    <message>
        <source>本地</source>
        <translation>Local</translation>
    </message>
    <message>
        <source>%1 秒</source>
        <translation>%1 s</translation>
    </message>
    <message>
        <source>状态: %1</source>
        <translation>State: %1</translation>
    </message>
    <message>
        <source>机长: %1</source>
        <translation>Pilot: %1</translation>
    </message>
    <message>
        <source>电量: %1</source>
        <translation>Battery: %1</translation>
    </message>
    <message>
        <source>姿态: 俯仰 %1 横滚 %2 偏航 %3</source>
        <translation>Attitude: pitch %1 roll %2 yaw %3</translation>
    </message>
    <message>
        <source>帧率: %1 帧/秒</source>
        <translation>Rate: %1 frames/s</translation>
    </message>
    <message>
        <source>距上一帧: %1</source>
        <translation>Since last frame: %1</translation>
    </message>
</context>
<context>
    <name>StationWindow</name>
    <message>
        <source>请求控制</source>
        <translation>Request control</translation>
    </message>
    <message>
        <source>交还控制</source>
        <translation>Hand back control</translation>
    </message>
    <message>
        <source>远程控制不可用: %1</source>
        <translation>Remote control unavailable: %1</translation>
    </message>
    <message>
        <source>席位 %1: %2</source>
        <translation>Seat %1: %2</translation>
    </message>
    <message>
        <source>已连接代理服务器</source>
        <translation>connected to the broker</translation>
    </message>
    <message>
        <source>未连接代理服务器</source>
        <translation>not connected to the broker</translation>
    </message>
    <message>
        <source>，本席位是机长</source>
        <translation>, this seat is pilot in command</translation>
    </message>
    <message>
        <source>已发送: %1</source>
        <translation>Sent: %1</translation>
    </message>
    <message>
        <source>未发送: %1 (代理服务器未连接或站点会话未知)</source>
        <translation>Not sent: %1 (broker not connected or station session unknown)</translation>
    </message>
    <message>
        <source>站点 %1 — %2</source>
        <translation>Station %1 — %2</translation>
    </message>
    <message>
        <source>本地</source>
        <translation>Local</translation>
    </message>
    <message>
        <source>机长: %1</source>
        <translation>Pilot: %1</translation>
    </message>
    <message>
        <source>站点 %1</source>
        <translation>Station %1</translation>
    </message>
    <message>
        <source>电池电量</source>
        <translation>Battery level</translation>
    </message>
    <message>
        <source>数据日志</source>
        <translation>Data log</translation>
    </message>
    <message>
        <source>远程控制</source>
        <translation>Remote control</translation>
    </message>
</context>
<context>
    <name>VoiceKeyword</name>
    <message>
        <source>，发送起飞指令</source>
        <translation>, sending the take-off command</translation>
    </message>
    <message>
        <source>，发送降落指令</source>
        <translation>, sending the landing command</translation>
    </message>
    <message>
        <source>，发送前进指令</source>
        <translation>, sending the forward command</translation>
    </message>
    <message>
        <source>，发送后退指令</source>
        <translation>, sending the back command</translation>
    </message>
    <message>
        <source>，发送左行指令</source>
        <translation>, sending the left command</translation>
    </message>
    <message>
        <source>，发送右行指令</source>
        <translation>, sending the right command</translation>
    </message>
    <message>
        <source>，发送上升指令</source>
        <translation>, sending the climb command</translation>
    </message>
    <message>
        <source>，发送下降指令</source>
        <translation>, sending the descend command</translation>
    </message>
</context>
<context>
    <name>VoicePage</name>
    <message>
        <source>● 未启动</source>
        <translation>● Not started</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>识别结果</source>
        <translation>Recognition results</translation>
    </message>
    <message>
        <source>控制</source>
        <translation>Controls</translation>
    </message>
    <message>
        <source> 开始识别 </source>
        <translation> Start recognition </translation>
    </message>
    <message>
        <source> 停止识别 </source>
        <translation> Stop recognition </translation>
    </message>
    <message>
        <source> 清除记录 </source>
        <translation> Clear results </translation>
    </message>
    <message>
        <source>使用说明</source>
        <translation>How to use</translation>
    </message>
    <message>
        <source>• 点击&quot;开始识别&quot;开始语音识别
• 说出&quot;飞行&quot;可控制无人机起飞
• 说出&quot;降落&quot;可控制无人机降落
• 说出&quot;前进&quot;&quot;后退&quot;&quot;左转&quot;&quot;右转&quot;控制方向
• 说出&quot;上升&quot;&quot;下降&quot;控制高度
• 识别结果会实时显示在识别结果区域</source>
        <translation>• Click &quot;Start recognition&quot; to start listening (the keywords are Mandarin)
• Say &quot;飞行&quot; (fēixíng) to take off
• Say &quot;降落&quot; (jiàngluò) to land
• Say &quot;前进&quot; &quot;后退&quot; &quot;左转&quot; &quot;右转&quot; (qiánjìn, hòutuì, zuǒzhuǎn, yòuzhuǎn) to move forward, back, left or right
• Say &quot;上升&quot; &quot;下降&quot; (shàngshēng, xiàjiàng) to climb or descend
• What is recognized appears at once under Recognition results</translation>
    </message>
    <message>
        <source>● 已停止</source>
        <translation>● Stopped</translation>
    </message>
    <message>
        <source>[识别] </source>
        <translation>[Heard] </translation>
    </message>
    <message>
        <source>[错误] </source>
        <translation>[Error] </translation>
    </message>
    <message>
        <source>[指令] 检测到&quot;%1&quot;%2</source>
        <translation>[Command] heard &quot;%1&quot;%2</translation>
    </message>
</context>
<context>
    <name>WaveformPage</name>
    <message>
        <source>数据波形</source>
        <translation>Telemetry plot</translation>
    </message>
    <message>
        <source>恢复实时</source>
        <translation>Back to live</translation>
    </message>
    <message>
        <source>暂停视图</source>
        <translation>Pause view</translation>
    </message>
    <message>
        <source>导出图片</source>
        <translation>Export image</translation>
    </message>
    <message>
        <source>导出数据</source>
        <translation>Export data</translation>
    </message>
    <message>
        <source>打开记录…</source>
        <translation>Open flight record…</translation>
    </message>
    <message>
        <source>姿态角</source>
        <translation>Attitude</translation>
    </message>
    <message>
        <source>角度 (°)</source>
        <translation>Angle (°)</translation>
    </message>
    <message>
        <source>时间 (s)</source>
        <translation>Time (s)</translation>
    </message>
    <message>
        <source>电流 (A)</source>
        <translation>Current (A)</translation>
    </message>
    <message>
        <source>电压 (V)</source>
        <translation>Voltage (V)</translation>
    </message>
    <message>
        <source>俯仰 (pitch)</source>
        <translation>Pitch</translation>
    </message>
    <message>
        <source>横滚 (roll)</source>
        <translation>Roll</translation>
    </message>
    <message>
        <source>偏航 (yaw)</source>
        <translation>Yaw</translation>
    </message>
    <message>
        <source>数据中断，曲线为旧值</source>
        <translation>Data interrupted: the curves show old values</translation>
    </message>
    <message>
        <source>PNG 图片 (*.png)</source>
        <translation>PNG image (*.png)</translation>
    </message>
    <message>
        <source>CSV 文件 (*.csv)</source>
        <translation>CSV file (*.csv)</translation>
    </message>
    <message>
        <source>导出失败</source>
        <translation>Export failed</translation>
    </message>
    <message>
        <source>无法写入: </source>
        <translation>Cannot write: </translation>
    </message>
</context>
</TS>
