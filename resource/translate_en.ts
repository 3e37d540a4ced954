<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US" sourcelanguage="zh_CN">
<context>
    <name>BaseMsg</name>
    <message>
        <source>系统提示</source>
        <translation>System Notice</translation>
    </message>
    <message>
        <source>Quorvex</source>
        <translation>Quorvex</translation>
    </message>
</context>
<context>
    <name>BaseWindow</name>
    <message>
        <source>请确认退出程序？</source>
        <translation>Are you sure you want to exit the program?</translation>
    </message>
    <message>
        <source>视频正在录制中，请先停止录制，再退出系统！</source>
        <translation>Recording in progress. Please stop the recording before exiting!</translation>
    </message>
</context>
<context>
    <name>ComboBoxProject</name>
    <message>
        <source> 考试名称</source>
        <translation> Exam Name</translation>
    </message>
    <message>
        <source>当前无考试项目</source>
        <translation>No exams available</translation>
    </message>
</context>
<context>
    <name>ConfirmMesg</name>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>ErrorMesg</name>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>错误提示</source>
        <translation>Error</translation>
    </message>
</context>
<context>
    <name>IvraRESTClient</name>
    <message>
        <source>正前视角</source>
        <translation>Front</translation>
    </message>
    <message>
        <source>左前视角</source>
        <translation>Front-left</translation>
    </message>
    <message>
        <source>右前视角</source>
        <translation>Front-right</translation>
    </message>
    <message>
        <source>正后视角</source>
        <translation>Rear</translation>
    </message>
    <message>
        <source>左后视角</source>
        <translation>Left-rear</translation>
    </message>
    <message>
        <source>右后视角</source>
        <translation>Right-rear</translation>
    </message>
    <message>
        <source>中心视角</source>
        <translation>Central</translation>
    </message>
</context>
<context>
    <name>LoginWindow</name>
    <message>
        <source>LoginWindow</source>
        <translation>LoginWindow</translation>
    </message>
    <message>
        <source>考点号</source>
        <translation>Site ID</translation>
    </message>
    <message>
        <source>租户简称</source>
        <translation>Tenant</translation>
    </message>
    <message>
        <source>密   码</source>
        <translation>PIN</translation>
    </message>
    <message>
        <source>登录密码</source>
        <translation>Sign-in PIN</translation>
    </message>
    <message>
        <source>记住考点号</source>
        <translation>Remember site ID</translation>
    </message>
    <message>
        <source>在线录制</source>
        <translation>Online Recording</translation>
    </message>
    <message>
        <source>离线录制</source>
        <translation>Offline Recording</translation>
    </message>
    <message>
        <source>切换服务器</source>
        <translation>Switch Server</translation>
    </message>
    <message>
        <source>服务器</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>=== 使用默认服务器组 ===</source>
        <translation>=== Use default server group ===</translation>
    </message>
    <message>
        <source>中国大陆主服务器组</source>
        <translation>Mainland China primary group</translation>
    </message>
    <message>
        <source>中国大陆备用服务器组</source>
        <translation>Mainland China backup group</translation>
    </message>
    <message>
        <source>请在收到Ivra官方通知后修改服务器配置，否则请使用默认服务器。</source>
        <translation>Change the server settings only after an official notice from Ivra; otherwise use the default servers.</translation>
    </message>
    <message>
        <source>确认</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>请等待联网验证账号</source>
        <translation>Please wait while the account is verified online</translation>
    </message>
    <message>
        <source>Quorvex 考场视频监控客户端</source>
        <translation>Quorvex Exam Room Video Monitoring Client</translation>
    </message>
    <message>
        <source>版本号:</source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>Quorvex</source>
        <translation>Quorvex</translation>
    </message>
    <message>
        <source>正在检测外网连通</source>
        <translation>Checking Internet connectivity</translation>
    </message>
    <message>
        <source>正在检测端口开放</source>
        <translation>Checking that the port is open</translation>
    </message>
    <message>
        <source>请等待NTP同步</source>
        <translation>Please wait for NTP time sync</translation>
    </message>
    <message>
        <source>无法打开直播端口，请检查1935是否被屏蔽</source>
        <translation>Live port unreachable; is port 1935 blocked?</translation>
    </message>
    <message>
        <source>网络访问异常，请确定可访问外网</source>
        <translation>Network error; check Internet access</translation>
    </message>
    <message>
        <source>连接NTP服务器失败，请确认网络连接状态及系统时间是否正确</source>
        <translation>NTP sync failed; check network and clock</translation>
    </message>
    <message>
        <source>检测程序版本更新</source>
        <translation>Checking for program updates</translation>
    </message>
    <message>
        <source>软件版本有更新，请更新后使用。</source>
        <translation>A new version is available. Please update before use.</translation>
    </message>
    <message>
        <source>更新提示</source>
        <translation>Update Notice</translation>
    </message>
    <message>
        <source>更新</source>
        <translation>Update</translation>
    </message>
    <message>
        <source>获取更新失败！</source>
        <translation>Failed to get the update!</translation>
    </message>
    <message>
        <source>所有检测通过，请登录</source>
        <translation>All checks passed, please sign in</translation>
    </message>
    <message>
        <source>请输入完整账号信息</source>
        <translation>Please enter the full account details</translation>
    </message>
    <message>
        <source>登录中</source>
        <translation>Signing in...</translation>
    </message>
    <message>
        <source>请确认要离线录制</source>
        <translation>Are you sure you want to record offline?</translation>
    </message>
    <message>
        <source>请等待加载数据</source>
        <translation>Please wait, loading data</translation>
    </message>
    <message>
        <source>默认服务器组</source>
        <translation>Default server group</translation>
    </message>
    <message>
        <source>当前不可用，请选择正确的服务器。
如果您无法确认服务器，请选择默认服务器或联系客服人员。</source>
        <translation> is unavailable. Please choose a valid server.
If unsure, use the default servers or contact support.</translation>
    </message>
    <message>
        <source>服务器发生错误，请重试或关闭程序后再试。</source>
        <translation>A server error occurred. Please retry, or restart the program and try again.</translation>
    </message>
    <message>
        <source>请等待上传日志</source>
        <translation>Uploading the logs, please wait</translation>
    </message>
</context>
<context>
    <name>MainApp</name>
    <message>
        <source>Dialog</source>
        <translation>Dialog</translation>
    </message>
    <message>
        <source>Quorvex</source>
        <translation>Quorvex</translation>
    </message>
    <message>
        <source>视频储存路径：C:\</source>
        <translation>Video save path: C:\</translation>
    </message>
    <message>
        <source>容量：</source>
        <translation>Capacity:</translation>
    </message>
    <message>
        <source>当前网速</source>
        <translation>Network speed</translation>
    </message>
    <message>
        <source>当前版本:nightly 0620</source>
        <translation>Version: nightly 0620</translation>
    </message>
    <message>
        <source>当前网速250kb</source>
        <translation>Network speed 250kb</translation>
    </message>
    <message>
        <source>版本号:</source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>登录</source>
        <translation>Sign in</translation>
    </message>
    <message>
        <source>视频正在录制中，请确认是否要退出录制？</source>
        <translation>Recording in progress. Are you sure you want to stop recording?</translation>
    </message>
    <message>
        <source>请登录后上传文件！</source>
        <translation>Please sign in before uploading files!</translation>
    </message>
    <message>
        <source>  视频储存路径：</source>
        <translation>  Video save path: </translation>
    </message>
    <message>
        <source>  容量：</source>
        <translation>  Capacity: </translation>
    </message>
    <message>
        <source>当前网速：</source>
        <translation>Network speed: </translation>
    </message>
    <message>
        <source>硬盘空间不足,自动终止录制；
请更换存储路径，再次开始！</source>
        <translation>Low disk space: the recording was stopped.
Please change the save path and start again!</translation>
    </message>
</context>
<context>
    <name>ProjectName</name>
    <message>
        <source>请选择考试名称</source>
        <translation>Please select the exam</translation>
    </message>
</context>
<context>
    <name>PullStreamTest</name>
    <message>
        <source>推拉流测试</source>
        <translation>Push and pull test</translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>网络错误: 请连接网络</source>
        <translation>Network error: please check the connection</translation>
    </message>
    <message>
        <source>服务器发生错误，请重试或关闭程序后再试。</source>
        <translation>Server error: retry, or restart the program</translation>
    </message>
    <message>
        <source>考点编号无效</source>
        <translation>Invalid site ID</translation>
    </message>
    <message>
        <source>考点密码不正确</source>
        <translation>Incorrect site PIN</translation>
    </message>
    <message>
        <source>租户名无效</source>
        <translation>Invalid tenant name</translation>
    </message>
</context>
<context>
    <name>Startup</name>
    <message>
        <source>程序已损坏请下载最新版本，并重新安装应用！</source>
        <translation>The program is damaged. Please download the latest version and reinstall it!</translation>
    </message>
    <message>
        <source>程序破坏请下载最新版本，并重新安装应用！</source>
        <translation>The program is damaged. Please download the latest version and reinstall it!</translation>
    </message>
    <message>
        <source>Quorvex</source>
        <translation>Quorvex</translation>
    </message>
    <message>
        <source>异常崩溃！请将log.lgt及crash.log发送给开发者</source>
        <translation>The program crashed! Please send log.lgt and crash.log to the developers.</translation>
    </message>
</context>
<context>
    <name>SettingFrame</name>
    <message>
        <source>正在检测中</source>
        <translation>Testing...</translation>
    </message>
    <message>
        <source>再次检测</source>
        <translation>Test again</translation>
    </message>
    <message>
        <source>无法获取推流域名</source>
        <translation>Could not get the push domain</translation>
    </message>
    <message>
        <source>无法获取推流授权</source>
        <translation>Could not get the push authorisation</translation>
    </message>
</context>
<context>
    <name>streamshow</name>
    <message>
        <source>读取视频失败</source>
        <translation>Failed to read the video</translation>
    </message>
</context>
</TS>
