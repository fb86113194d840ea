#include "core/shared/messages.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

// Every form of a core message that the window shows, as the core writes it. A new message that reaches the
// operator gets its form here (the log keeps the Chinese in every language).
const char *const message_forms[] = {
    // The flight link: the window's link error box.
    QT_TRANSLATE_NOOP("Message", "地址无效: %1"),
    QT_TRANSLATE_NOOP("Message", "地址缺少端口: %1"),
    QT_TRANSLATE_NOOP("Message", "未知错误: %1"),
    QT_TRANSLATE_NOOP("Message", "无效的波特率: %1"),
    QT_TRANSLATE_NOOP("Message", "串口读取错误: %1"),
    QT_TRANSLATE_NOOP("Message", "网络连接错误: %1"),
    QT_TRANSLATE_NOOP("Message", "密码文件须只有所有者可读写: %1"),
    QT_TRANSLATE_NOOP("Message", "无法读取密码文件: %1"),
    // A link that cannot open or is lost: what failed and where.
    QT_TRANSLATE_NOOP("Message", "无法连接 %1：%2"),
    QT_TRANSLATE_NOOP("Message", "与 %1 的连接中断：%2"),
    QT_TRANSLATE_NOOP("Message", "串口 %1 不存在"),
    QT_TRANSLATE_NOOP("Message", "串口 %1 已被其他程序占用"),
    QT_TRANSLATE_NOOP("Message", "无权访问串口 %1"),
    QT_TRANSLATE_NOOP("Message", "无法打开串口 %1：%2"),
    // The system's descriptions of link failures, in the station's words.
    QT_TRANSLATE_NOOP("Message", "对方拒绝连接"),
    QT_TRANSLATE_NOOP("Message", "找不到主机"),
    QT_TRANSLATE_NOOP("Message", "网络不可达"),
    QT_TRANSLATE_NOOP("Message", "对方没有应答"),
    QT_TRANSLATE_NOOP("Message", "对方关闭了连接"),
    QT_TRANSLATE_NOOP("Message", "代理服务器拒绝：未获授权"),
    QT_TRANSLATE_NOOP("Message", "代理服务器拒绝：用户名或密码错误"),
    QT_TRANSLATE_NOOP("Message", "设备读写失败"),
    // A flight record that cannot be reviewed.
    QT_TRANSLATE_NOOP("Message", "不是飞行记录文件"),
    // Video recording.
    QT_TRANSLATE_NOOP("Message", "视频流未连接，无法录像"),
    QT_TRANSLATE_NOOP("Message", "无法写入 %1"),
    QT_TRANSLATE_NOOP("Message", "无法加载视频模块: %1"),
    // Clip export.
    QT_TRANSLATE_NOOP("Message", "所选时段没有录像"),
    QT_TRANSLATE_NOOP("Message", "无法读取录像 %1"),
    // Joining the camera's Wi-Fi, and a network's signal that the tool does not give.
    QT_TRANSLATE_NOOP("Message", "连接超时"),
    QT_TRANSLATE_NOOP("Message", "连接错误: %1"),
    QT_TRANSLATE_NOOP("Message", "连接失败: %1"),
    QT_TRANSLATE_NOOP("Message", "创建Wi-Fi配置文件失败: %1"),
    QT_TRANSLATE_NOOP("Message", "未找到Wi-Fi接口"),
    QT_TRANSLATE_NOOP("Message", "不支持的操作系统: %1"),
    QT_TRANSLATE_NOOP("Message", "未知"),
    // A game controller without a name.
    QT_TRANSLATE_NOOP("Message", "未知手柄"),
    // Recognition jobs: progress, outcomes and failures.
    QT_TRANSLATE_NOOP("Message", "另一个识别任务正在进行，请等它结束后再试"),
    QT_TRANSLATE_NOOP("Message", "正在更新配置文件..."),
    QT_TRANSLATE_NOOP("Message", "正在加载模型..."),
    QT_TRANSLATE_NOOP("Message", "正在识别图像..."),
    QT_TRANSLATE_NOOP("Message", "检测过程出错: %1"),
    QT_TRANSLATE_NOOP("Message", "识别过程出错: %1"),
    QT_TRANSLATE_NOOP("Message", "错误：%1"),
    QT_TRANSLATE_NOOP("Message", "识别失败: %1"),
    QT_TRANSLATE_NOOP("Message", "识别已取消"),
    QT_TRANSLATE_NOOP("Message", "结果图片未生成"),
    QT_TRANSLATE_NOOP("Message", "图片路径无法写入配置文件: %1"),
    QT_TRANSLATE_NOOP("Message", "无法复制图片: %1"),
    QT_TRANSLATE_NOOP("Message", "配置文件中没有 [config] 部分"),
    QT_TRANSLATE_NOOP("Message", "无法创建目录: %1"),
    QT_TRANSLATE_NOOP("Message", "model目录不存在: %1"),
    QT_TRANSLATE_NOOP("Message", "未找到run.py文件: %1"),
    QT_TRANSLATE_NOOP("Message", "无法启动识别进程 %1: %2"),
    QT_TRANSLATE_NOOP("Message", "识别进程意外退出 (%1)"),
    QT_TRANSLATE_NOOP("Message", "信号 %1"),
    QT_TRANSLATE_NOOP("Message", "退出码 %1"),
    QT_TRANSLATE_NOOP("Message", "识别超时 (超过 %1 秒)，已结束识别进程"),
    QT_TRANSLATE_NOOP("Message", "不是有效的 UTF-8 文本 (第 %1 字节)"),
    // Voice control: the listening worker's states and failures.
    QT_TRANSLATE_NOOP("Message", "模型路径不存在: %1\n请确保vosk模型已下载到项目目录"),
    QT_TRANSLATE_NOOP("Message",
        "模型路径不存在: %1\n请确保vosk模型已下载到项目目录\n可将模型文件夹 %2 放在以下任一位置:\n%3"),
    QT_TRANSLATE_NOOP(
        "Message", "缺少依赖库 - %1\n请安装 Vosk 语音识别库 (libvosk，放在程序旁边) 和 PortAudio 音频库"),
    QT_TRANSLATE_NOOP("Message", "正在监听语音..."),
    QT_TRANSLATE_NOOP("Message", "初始化错误: %1"),
    QT_TRANSLATE_NOOP("Message", "识别错误: %1"),
    QT_TRANSLATE_NOOP("Message", "已停止"),
    QT_TRANSLATE_NOOP("Message", "无法从该目录加载语音模型: %1"),
    QT_TRANSLATE_NOOP("Message", "无法创建语音识别器"),
    QT_TRANSLATE_NOOP("Message", "语音识别器无法处理音频数据"),
    QT_TRANSLATE_NOOP("Message", "无法解析识别结果: %1"),
};

struct Form
{
    const char *source;
    QRegularExpression pattern;
    int fixed_length; // characters of the form that are not placeholders
};

const QRegularExpression placeholder(QStringLiteral("%([1-9])"));

std::vector<Form> _forms()
{
    std::vector<Form> forms;
    for (const char *source : message_forms) {
        const QString text = QString::fromUtf8(source);
        QString pattern = QStringLiteral("^");
        int fixed = 0;
        int from = 0;
        QRegularExpressionMatchIterator it = placeholder.globalMatch(text);
        while (it.hasNext()) {
            const QRegularExpressionMatch match = it.next();
            const QString literal = text.mid(from, match.capturedStart() - from);
            fixed += literal.size();
            // Every part but the last as short as it can be: a failure text often holds ": " itself.
            pattern += QRegularExpression::escape(literal) + (it.hasNext() ? "(.*?)" : "(.*)");
            from = match.capturedEnd();
        }
        fixed += text.size() - from;
        pattern += QRegularExpression::escape(text.mid(from)) + QLatin1Char('$');
        forms.push_back(
            { source, QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption), fixed });
    }
    // The most specific form first: "识别失败: %1" before "错误：%1" could both claim a text.
    std::stable_sort(forms.begin(), forms.end(),
        [](const Form &a, const Form &b) { return a.fixed_length > b.fixed_length; });
    return forms;
}

// %1 … %9 replaced in one pass, so that a part holding "%2" is never filled in again.
QString _fill(const QString &form, const QStringList &parts)
{
    QString text;
    int from = 0;
    QRegularExpressionMatchIterator it = placeholder.globalMatch(form);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        text += form.mid(from, match.capturedStart() - from);
        const int index = match.captured(1).toInt() - 1;
        text += index < parts.size() ? parts[index] : match.captured();
        from = match.capturedEnd();
    }
    return text + form.mid(from);
}

} // namespace

QString translated_message(const QString &message)
{
    static const std::vector<Form> forms = _forms();
    for (const Form &form : forms) {
        const QRegularExpressionMatch match = form.pattern.match(message);
        if (!match.hasMatch())
            continue;
        QStringList parts;
        for (int i = 1; i <= match.lastCapturedIndex(); ++i)
            parts << translated_message(match.captured(i));
        return _fill(QCoreApplication::translate("Message", form.source), parts);
    }
    return message;
}
