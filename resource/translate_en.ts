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
    <name>FinishItem</name>
    <message>
        <source>删除记录</source>
        <translation>Delete record</translation>
    </message>
</context>
<context>
    <name>ImportFrame</name>
    <message>
        <source>请等待导入完成，这可能需要几分钟！</source>
        <translation>Please wait until the import has finished; this may take a few minutes!</translation>
    </message>
    <message>
        <source>选择导入文件</source>
        <translation>Choose the file to import</translation>
    </message>
    <message>
        <source>视频导入</source>
        <translation>Import video</translation>
    </message>
    <message>
        <source>添加视频</source>
        <translation>Add video</translation>
    </message>
    <message>
        <source>请选择考试名称</source>
        <translation>Please select the exam</translation>
    </message>
    <message>
        <source>请选择考试场次</source>
        <translation>Please select the session</translation>
    </message>
    <message>
        <source>请选择考场</source>
        <translation>Please select the room</translation>
    </message>
    <message>
        <source>请选择视角</source>
        <translation>Please select the view angle</translation>
    </message>
    <message>
        <source>第</source>
        <translation>No. </translation>
    </message>
    <message>
        <source>考场</source>
        <translation> room</translation>
    </message>
    <message>
        <source>硬盘剩余空间小于导入所需大小，
请清理导入文件所在磁盘空间！</source>
        <translation>Not enough free disk space for the import.
Please free space on the disk that holds the file!</translation>
    </message>
    <message>
        <source>考试信息不完整，请重新选择！</source>
        <translation>The exam details are incomplete, please choose again!</translation>
    </message>
    <message>
        <source>项目名称：</source>
        <translation>Project: </translation>
    </message>
    <message>
        <source>考场：</source>
        <translation>Room: </translation>
    </message>
    <message>
        <source>场次：</source>
        <translation>Session: </translation>
    </message>
    <message>
        <source>视角：</source>
        <translation>View angle: </translation>
    </message>
    <message>
        <source>无法生成导入文件名，请检查考试信息后重试。</source>
        <translation>No file name can be made for the import; please check the exam details and try again.</translation>
    </message>
    <message>
        <source>文件正在使用中，无法导入上传，
请关闭视频 %1 后重试。</source>
        <translation>The file is in use and cannot be imported.
Please close the video %1 and try again.</translation>
    </message>
    <message>
        <source>此项记录文件已存在,请重新选择！
或移动存在的记录文件 
 %1</source>
        <translation>A recording with this name already exists, please choose again!
Or move the existing recording 
 %1</translation>
    </message>
    <message>
        <source>导入设置</source>
        <translation>Import settings</translation>
    </message>
    <message>
        <source>文件不存在！</source>
        <translation>The file does not exist!</translation>
    </message>
    <message>
        <source>文件不是可播放的录像，无法导入！</source>
        <translation>The file is not a playable recording and cannot be imported!</translation>
    </message>
    <message>
        <source>文件已损坏，无法导入！</source>
        <translation>The file is damaged and cannot be imported!</translation>
    </message>
    <message>
        <source>文件仍在写入中，请等待复制完成后再导入！</source>
        <translation>The file is still being written. Wait until the copy is complete, then import it!</translation>
    </message>
    <message>
        <source>文件无法读取！</source>
        <translation>The file cannot be read!</translation>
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
        <source>服务器组%1</source>
        <translation>Server group %1</translation>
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
    <message>
        <source>存储路径不可用</source>
        <translation>storage folder unavailable</translation>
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
    <name>QHttp</name>
    <message>
        <source>Host %1 not found</source>
        <translation>Host %1 not found</translation>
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
    <name>SettingFrame</name>
    <message>
        <source>文件管理</source>
        <translation>Files</translation>
    </message>
    <message>
        <source>离线录制配置</source>
        <translation>Offline recording</translation>
    </message>
    <message>
        <source>检测网络端口</source>
        <translation>Network check</translation>
    </message>
    <message>
        <source>修改密码</source>
        <translation>Change password</translation>
    </message>
    <message>
        <source>版本信息</source>
        <translation>Version</translation>
    </message>
    <message>
        <source>视频存储路径</source>
        <translation>Video folder</translation>
    </message>
    <message>
        <source>更改目录</source>
        <translation>Change folder</translation>
    </message>
    <message>
        <source>同时上传数量</source>
        <translation>Simultaneous uploads</translation>
    </message>
    <message>
        <source>保存设置</source>
        <translation>Save settings</translation>
    </message>
    <message>
        <source>通用配置</source>
        <translation>General</translation>
    </message>
    <message>
        <source>摄像头选择</source>
        <translation>Camera</translation>
    </message>
    <message>
        <source>图形翻转</source>
        <translation>Rotation</translation>
    </message>
    <message>
        <source>正面</source>
        <translation>Upright</translation>
    </message>
    <message>
        <source>右转90</source>
        <translation>Right 90°</translation>
    </message>
    <message>
        <source>旋转180</source>
        <translation>Rotate 180°</translation>
    </message>
    <message>
        <source>左转90</source>
        <translation>Left 90°</translation>
    </message>
    <message>
        <source>帧率</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>低(8)</source>
        <translation>Low (8)</translation>
    </message>
    <message>
        <source>流畅(15)</source>
        <translation>Smooth (15)</translation>
    </message>
    <message>
        <source>高(25)</source>
        <translation>High (25)</translation>
    </message>
    <message>
        <source>品质</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>低品质(0.03)</source>
        <translation>Low quality (0.03)</translation>
    </message>
    <message>
        <source>中品质(0.05)</source>
        <translation>Medium quality (0.05)</translation>
    </message>
    <message>
        <source>高品质(0.08)</source>
        <translation>High quality (0.08)</translation>
    </message>
    <message>
        <source>分辨率</source>
        <translation>Resolution</translation>
    </message>
    <message>
        <source>640X480(普清)</source>
        <translation>640X480 (SD)</translation>
    </message>
    <message>
        <source>720X576(标清)</source>
        <translation>720X576 (PAL)</translation>
    </message>
    <message>
        <source>1280X720(高清)</source>
        <translation>1280X720 (HD)</translation>
    </message>
    <message>
        <source>1920X1080(全高清)</source>
        <translation>1920X1080 (Full HD)</translation>
    </message>
    <message>
        <source>检测网络端口及视频播放</source>
        <translation>Check network ports and video playback</translation>
    </message>
    <message>
        <source>外网连通</source>
        <translation>Internet access</translation>
    </message>
    <message>
        <source>测试是否可以连接外网，DNS服务可工作</source>
        <translation>Tests that the servers can be reached and DNS works</translation>
    </message>
    <message>
        <source>开始检测</source>
        <translation>Start check</translation>
    </message>
    <message>
        <source>端口开放测试</source>
        <translation>Open ports</translation>
    </message>
    <message>
        <source>测试端口是否可以正常连接</source>
        <translation>Tests that the ports accept connections</translation>
    </message>
    <message>
        <source>视频推拉测试</source>
        <translation>Video push and pull</translation>
    </message>
    <message>
        <source>将视频推送并拉回，测试图像是正常，网络连通</source>
        <translation>Pushes the video and pulls it back to test picture and network</translation>
    </message>
    <message>
        <source>密码：为了您的账号安全请您定期修改密码</source>
        <translation>Password: for the safety of your account, change your password regularly</translation>
    </message>
    <message>
        <source>当前版本:   </source>
        <translation>Current version:   </translation>
    </message>
    <message>
        <source>升级版本</source>
        <translation>Upgrade</translation>
    </message>
    <message>
        <source>普清(640X480)</source>
        <translation>SD (640X480)</translation>
    </message>
    <message>
        <source>标清(720X576)</source>
        <translation>PAL (720X576)</translation>
    </message>
    <message>
        <source>高清(1280X720)</source>
        <translation>HD (1280X720)</translation>
    </message>
    <message>
        <source>全高清(1920X1080)</source>
        <translation>Full HD (1920X1080)</translation>
    </message>
    <message>
        <source>路径创建错误！</source>
        <translation>The folder could not be created!</translation>
    </message>
    <message>
        <source>当前最新版本:</source>
        <translation>Latest version: </translation>
    </message>
    <message>
        <source>当前没有跟新需要安装</source>
        <translation>No update to install</translation>
    </message>
    <message>
        <source>设置已保存！</source>
        <translation>Settings saved!</translation>
    </message>
    <message>
        <source>设置保存失败！</source>
        <translation>The settings could not be saved!</translation>
    </message>
    <message>
        <source>设置提示</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>点击访问修改密码页面</source>
        <translation>Open the password page</translation>
    </message>
    <message>
        <source>无法设置密码</source>
        <translation>Password cannot be changed</translation>
    </message>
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
    <name>UploadFrame</name>
    <message>
        <source>等待上传</source>
        <translation>Waiting</translation>
    </message>
    <message>
        <source>正在上传</source>
        <translation>Uploading</translation>
    </message>
    <message>
        <source>上传完成</source>
        <translation>Uploaded</translation>
    </message>
    <message>
        <source>上传</source>
        <translation>Upload</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>视频导入</source>
        <translation>Import video</translation>
    </message>
    <message>
        <source>文件名</source>
        <translation>File name</translation>
    </message>
    <message>
        <source>位置</source>
        <translation>Location</translation>
    </message>
    <message>
        <source>文件大小</source>
        <translation>File size</translation>
    </message>
    <message>
        <source>视频时长</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Actions</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>状态</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>清除所有记录</source>
        <translation>Clear all records</translation>
    </message>
    <message>
        <source>完成时间</source>
        <translation>Finished at</translation>
    </message>
    <message>
        <source>无法加载记录文件,需要安装SQLite</source>
        <translation>Cannot load the record file; SQLite is required</translation>
    </message>
    <message>
        <source>文件已存在, 请勿重复添加！</source>
        <translation>The file already exists, do not add it again!</translation>
    </message>
    <message>
        <source>等待上传(</source>
        <translation>Waiting (</translation>
    </message>
    <message>
        <source>正在上传(</source>
        <translation>Uploading (</translation>
    </message>
    <message>
        <source>上传完成(</source>
        <translation>Uploaded (</translation>
    </message>
    <message>
        <source>当前路径无法找到视频</source>
        <translation>The video cannot be found at this path</translation>
    </message>
    <message>
        <source>上传失败</source>
        <translation>Upload failed</translation>
    </message>
    <message>
        <source>请先停止上传，再删除上传任务！</source>
        <translation>Stop the upload before removing the task!</translation>
    </message>
    <message>
        <source>已删除90日前记录</source>
        <translation>Records older than 90 days were deleted</translation>
    </message>
    <message>
        <source>文件已损坏，无法上传！</source>
        <translation>The file is damaged and cannot be uploaded!</translation>
    </message>
    <message>
        <source>正在读取文件，请稍候……</source>
        <translation>Reading the file, please wait...</translation>
    </message>
    <message>
        <source>文件已损坏</source>
        <translation>Damaged</translation>
    </message>
    <message>
        <source>文件正在使用中，无法导入上传，
请关闭视频 %1 后重试。</source>
        <translation>The file is in use and cannot be imported.
Please close the video %1 and try again.</translation>
    </message>
</context>
<context>
    <name>UploadingItem</name>
    <message>
        <source>取消上传</source>
        <translation>Cancel upload</translation>
    </message>
    <message>
        <source>开始上传</source>
        <translation>Start upload</translation>
    </message>
    <message>
        <source>上传失败</source>
        <translation>Upload failed</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>File missing</translation>
    </message>
    <message>
        <source>排队等待</source>
        <translation>Queued</translation>
    </message>
    <message>
        <source>暂停上传</source>
        <translation>Pause upload</translation>
    </message>
    <message>
        <source>服务器发生错误，请重试或关闭程序后再试。</source>
        <translation>A server error occurred. Please retry, or restart the program and try again.</translation>
    </message>
    <message>
        <source>未知错误..</source>
        <translation>Unknown error..</translation>
    </message>
    <message>
        <source>文件已损坏</source>
        <translation>Damaged</translation>
    </message>
    <message>
        <source>文件已损坏，无法上传！</source>
        <translation>The file is damaged and cannot be uploaded!</translation>
    </message>
</context>
<context>
    <name>VideoFrame</name>
    <message>
        <source>Frame</source>
        <translation>Frame</translation>
    </message>
    <message>
        <source>视频设置切换中....</source>
        <translation>Switching video settings....</translation>
    </message>
    <message>
        <source>视频本地录制中</source>
        <translation>Recording locally</translation>
    </message>
    <message>
        <source>云端录制中</source>
        <translation>Cloud recording</translation>
    </message>
    <message>
        <source>离线视频录制</source>
        <translation>Offline recording</translation>
    </message>
    <message>
        <source>请输入考试名称</source>
        <translation>Enter the exam name</translation>
    </message>
    <message>
        <source>请输入考场号</source>
        <translation>Enter the room number</translation>
    </message>
    <message>
        <source>请输入考试场次</source>
        <translation>Enter the exam session</translation>
    </message>
    <message>
        <source>请输入考场场次</source>
        <translation>Enter the exam session</translation>
    </message>
    <message>
        <source>联网视频录制</source>
        <translation>Online recording</translation>
    </message>
    <message>
        <source>正视角</source>
        <translation>Front</translation>
    </message>
    <message>
        <source>视频录制</source>
        <translation>Record video</translation>
    </message>
    <message>
        <source>请选择考场</source>
        <translation>Choose the room</translation>
    </message>
    <message>
        <source>请选择考试名称</source>
        <translation>Choose the exam</translation>
    </message>
    <message>
        <source>请选择视角</source>
        <translation>Choose the view angle</translation>
    </message>
    <message>
        <source>请选择考试场次</source>
        <translation>Choose the exam session</translation>
    </message>
    <message>
        <source>第</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>考场</source>
        <translation> room</translation>
    </message>
    <message>
        <source>请确认结束录制？
结束录制后请至视频上传处上传视频</source>
        <translation>End the recording?
Afterwards upload the video on the upload page</translation>
    </message>
    <message>
        <source>未登录-</source>
        <translation>Offline-</translation>
    </message>
    <message>
        <source>硬盘剩余空间小于8小时录制所需大小，
请更换存储路径！</source>
        <translation>The free disk space is less than 8 hours of recording needs,
please choose another save folder!</translation>
    </message>
    <message>
        <source>当前有正在上传的视频，开始录制时将暂停视频上传。
您可以在录制完成后继续进行上传操作。

</source>
        <translation>Videos are being uploaded; the uploads pause when the recording starts.
You can continue them after the recording.

</translation>
    </message>
    <message>
        <source>项目名称：</source>
        <translation>Project: </translation>
    </message>
    <message>
        <source>考场：</source>
        <translation>Room: </translation>
    </message>
    <message>
        <source>场次：</source>
        <translation>Session: </translation>
    </message>
    <message>
        <source>视角：</source>
        <translation>View angle: </translation>
    </message>
    <message>
        <source>开始录制</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>视频无法开始录制
您所选的信息正在录制中，请重新选择


</source>
        <translation>The recording cannot start
The room you chose is being recorded, please choose again


</translation>
    </message>
    <message>
        <source>服务器响应错误
</source>
        <translation>The server answered with an error
</translation>
    </message>
    <message>
        <source>服务器连接错误
</source>
        <translation>The server cannot be reached
</translation>
    </message>
    <message>
        <source>请稍后重试
</source>
        <translation>Please try again later
</translation>
    </message>
    <message>
        <source>进入离线录制模式
</source>
        <translation>Recording without the server
</translation>
    </message>
    <message>
        <source>未知错误..</source>
        <translation>Unknown error..</translation>
    </message>
    <message>
        <source>无法创建录像文件，录制未开始，
请检查存储路径和摄像头！</source>
        <translation>The recording file cannot be created, the recording did not start,
please check the save folder and the camera!</translation>
    </message>
    <message>
        <source>摄像头正在打开，录制未开始，
请在画面出现后再开始录制！</source>
        <translation>The camera is still opening, the recording did not start,
please start it once the picture shows!</translation>
    </message>
    <message>
        <source>摄像头不可用，录制未开始，
请检查摄像头！</source>
        <translation>The camera is not available, the recording did not start,
please check the camera!</translation>
    </message>
    <message>
        <source>停止录制</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>考点名称：</source>
        <translation>Test centre: </translation>
    </message>
    <message>
        <source>开始录制时间：</source>
        <translation>Recording started: </translation>
    </message>
    <message>
        <source>请等待完成</source>
        <translation>Please wait</translation>
    </message>
    <message>
        <source>发送错误</source>
        <translation>Send error</translation>
    </message>
    <message>
        <source>连接成功</source>
        <translation>Connected</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stopped</translation>
    </message>
    <message>
        <source>云端录制异常</source>
        <translation>Cloud recording failed</translation>
    </message>
    <message>
        <source>网络中断,停止推流</source>
        <translation>Network lost, live stream stopped</translation>
    </message>
    <message>
        <source>录像文件写入失败，录制已停止，
请检查存储路径！</source>
        <translation>Writing the recording file failed, the recording stopped,
please check the save folder!</translation>
    </message>
</context>
<context>
    <name>WaitingItem</name>
    <message>
        <source>开始上传</source>
        <translation>Start upload</translation>
    </message>
    <message>
        <source>使用播放器打开</source>
        <translation>Open in player</translation>
    </message>
    <message>
        <source>取消上传</source>
        <translation>Cancel upload</translation>
    </message>
    <message>
        <source>文件不存在</source>
        <translation>File missing</translation>
    </message>
    <message>
        <source>未知</source>
        <translation>Unknown</translation>
    </message>
    <message>
        <source>当前路径无法找到视频</source>
        <translation>The video cannot be found at this path</translation>
    </message>
    <message>
        <source>文件已损坏</source>
        <translation>Damaged</translation>
    </message>
    <message>
        <source>文件已损坏，无法上传！</source>
        <translation>The file is damaged and cannot be uploaded!</translation>
    </message>
    <message>
        <source>读取中……</source>
        <translation>Reading…</translation>
    </message>
    <message>
        <source>没有可以播放此视频的程序！</source>
        <translation>No program on this computer can play this video!</translation>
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
