// The plug-ins' UI texts in their five languages, one row per text: English, Japanese,
// Simplified Chinese, German, French. Option lists ("a|b|c") keep their item count in every
// language. An English text that stands in more than one row takes the first row's translations.
#include "UiTextTable.h"

#include "kv/KvCommon.h"

namespace zenoth::module {

// The columns are filled by position, English first and French last, so two swapped strings still
// compile and show up as the wrong language. The English string doubles as the key by which
// callers ask for a translation, as the codepage tests do with "Strength", so its blanks, case and
// spelling belong to the key: "stabilization" and "Stabilization" are separate rows with different
// German texts. Row order matters where a key is repeated: "Rolling shutter reduction" stands
// twice with different Chinese texts. A translation must also fit its language's legacy Mac
// encoding, as EveryTranslationFitsItsLanguagesEncoding checks; U+3000 has no place in Mac Roman.
const UiTextRow kUiTextRows[] = {
    {L"Color", L"カラー", L"颜色", L"Farbe", L"Couleur"},
    {L"Correction\u3000", L"補正", L"校正\u3000", L"Korrektur\u3000", L"Correction\u3000"},
    {L"Adjust color", L"カラー調整", L"调整颜色", L"Farbe anpassen", L"Ajuster la couleur"},
    {L"Adjust clip", L"クリップ調整", L"调整剪辑", L"Clip anpassen", L"Ajuster le clip"},
    {L"Analyze Settings", L"分析設定", L"分析设置", L"Analyseeinstellungen", L"Paramètres d'analyse"},
    {L"Clip file path", L"クリップファイルパス", L"剪辑文件路径", L"Clip-Dateipfad", L"Chemin du fichier du clip"},
    {L"File Path Status", L"ファイルパスの状態", L"文件路径状态", L"Dateipfadstatus", L"État du chemin de fichier"},
    {L"Select the same clip that you set on the timeline.It will be set automatically in the case of DaVinci Resolve "
     L"Studio.",
     L"タイムラインに配置したクリップと同じクリップを選択してください。DaVinci Resolve "
     L"Studioの場合は自動で設定されます。",
     L"请选择与时间线上相同的剪辑。在DaVinci Resolve Studio中将自动设置。",
     L"Wählen Sie denselben Clip aus, den Sie in der Zeitleiste verwenden. In DaVinci Resolve Studio wird er "
     L"automatisch festgelegt.",
     L"Sélectionnez le même clip que celui placé sur la timeline. Dans DaVinci Resolve Studio, il est défini "
     L"automatiquement."},
    {L"Browse", L"参照", L"浏览", L"Durchsuchen", L"Parcourir"},
    {L"Analyze", L"分析", L"分析", L" Analyse", L"Analyser"},
    {L"Analyze Status", L"分析状態", L"分析状态", L"Analysestatus", L"État de l'analyse"},
    {L"Analyze Staus Message ", L"分析状態メッセージ ", L"分析状态消息 ", L"Analysestatusmeldung ",
     L"Message d'état de l'analyse "},
    {L"Analyzed.", L"分析済みです。", L"已分析。", L"Analysiert.", L"Analysé."},
    {L"Applying", L"適用中", L"正在应用", L"Wird angewendet", L"Application en cours"},
    {L"Lens distortion correction", L"レンズ歪み補正", L"镜头畸变校正", L"Korrektur der Objektivverzeichnung",
     L"Correction de la distorsion de l'objectif"},
    {L"Lens breathing compensation", L"レンズブリージング補正", L"镜头呼吸效应补偿", L"Kompensation der Fokusatmung",
     L"Compensation de la respiration de l'objectif"},
    {L"Correction mode", L"補正モード", L"校正模式", L"Korrekturmodus", L"Mode de correction"},
    {L"Auto", L"オート", L"自动", L"Automatisch", L"Automatique"},
    {L"Manual", L"マニュアル", L"手动", L"Manuell", L"Manuel"},
    {L"Auto cropping amount  ", L"オートクロップ量  ", L"自动裁切量  ", L"Automatischer Beschnitt  ",
     L"Recadrage automatique  "},
    {L"Rolling shutter reduction", L"ローリングシャッター補正", L"滚动快门修复", L"Rolling-Shutter-Reduzierung",
     L"Réduction du rolling shutter"},
    {L"Rolling shutter reduction is only applied to distortion caused by camera movement .Distortion from object "
     L"movement will not be corrected.",
     L"ローリングシャッター補正は、カメラの動きによる歪みにのみ適用されます。被写体の動きによる歪みは補正されません。",
     L"滚动快门修复仅适用于相机移动引起的畸变。被摄体移动引起的畸变不会被校正。",
     L"Die Rolling-Shutter-Reduzierung wirkt nur auf Verzerrungen durch Kamerabewegungen. Verzerrungen durch bewegte "
     L"Objekte werden nicht korrigiert.",
     L"La réduction du rolling shutter s'applique uniquement aux distorsions dues aux mouvements de la caméra. Les "
     L"distorsions dues aux mouvements des sujets ne sont pas corrigées."},
    {L"stabilization", L"手ブレ補正", L"防抖", L"Stabilisierung", L"stabilisation"},
    {L"Stabilization mode", L"手ブレ補正モード", L"防抖模式", L"Stabilisierungsmodus", L"Mode de stabilisation"},
    {L"Allow black area", L"黒領域を許可", L"允许黑色区域", L"Schwarze Bereiche zulassen",
     L"Autoriser les zones noires"},
    {L"When enabled, there is no limit to cropping amount and enhanced correction is applied. Black areas may be "
     L"shown.",
     L"有効にすると、クロップ量の制限がなくなり、より強い補正が適用されます。黒い領域が表示されることがあります。",
     L"启用后，裁切量不受限制，并应用增强校正。可能会显示黑色区域。",
     L"Wenn aktiviert, ist der Beschnitt nicht begrenzt und eine verstärkte Korrektur wird angewendet. Schwarze "
     L"Bereiche können sichtbar werden.",
     L"Si cette option est activée, le recadrage n'est pas limité et une correction renforcée est appliquée. Des zones "
     L"noires peuvent apparaître."},
    {L"Horizon lock", L"水平維持", L"水平锁定", L"Horizontsperre", L"Verrouillage de l'horizon"},
    {L"Horizon lock may be less effective when cropping amount is set low. Set Allow black area to on to maintain "
     L"effective correction.",
     L"クロップ量を小さく設定すると、水平維持の効果が弱くなることがあります。十分な補正を保つには、黒領域を許可をオンに"
     L"してください。",
     L"裁切量设置较低时，水平锁定的效果可能会减弱。要保持有效的校正，请开启允许黑色区域。",
     L"Bei geringem Beschnitt kann die Horizontsperre weniger wirksam sein. Aktivieren Sie Schwarze Bereiche zulassen, "
     L"um die Korrektur wirksam zu halten.",
     L"Le verrouillage de l'horizon peut être moins efficace si le recadrage est faible. Activez Autoriser les zones "
     L"noires pour conserver une correction efficace."},
    {L"Output summary", L"出力の概要", L"输出摘要", L"Ausgabeübersicht", L"Résumé de la sortie"},
    {L"Source resolution", L"ソース解像度", L"源分辨率", L"Quellauflösung", L"Résolution source"},
    {L"Corrected resolution", L"補正後の解像度", L"校正后分辨率", L"Korrigierte Auflösung", L"Résolution corrigée"},
    {L"Minimum resolution", L"最小解像度", L"最小分辨率", L"Mindestauflösung", L"Résolution minimale"},
    {L"Account Management", L"アカウント管理", L"账户管理", L"Kontoverwaltung", L"Gestion du compte"},
    {L"Sign in", L"サインイン", L"登录", L"Anmelden", L"Se connecter"},
    {L"Status", L"状態", L"状态", L"Status", L"État"},
    {L"Help", L"ヘルプ", L"帮助", L"Hilfe", L"Aide"},
    {L"EI Setting", L"EI設定", L"EI设置", L"EI-Einstellung", L"Réglage EI"},
    {L"EI mode", L"EIモード", L"EI模式", L"EI-Modus", L"Mode EI"},
    {L"Metadata", L"メタデータ", L"元数据", L"Metadaten", L"Métadonnées"},
    {L"Off", L"オフ", L"关", L"Aus", L"Désactivé"},
    {L"Embedded LUT", L"埋め込みLUT", L"嵌入式LUT", L"Eingebettete LUT", L"LUT intégrée"},
    {L"Use embedded LUT", L"埋め込みLUTを使用", L"使用嵌入式LUT", L"Eingebettete LUT verwenden",
     L"Utiliser la LUT intégrée"},
    {L"Exposure", L"露出", L"曝光", L"Belichtung", L"Exposition"},
    {L"Exposure Summary", L"露出の概要", L"曝光摘要", L"Belichtungsübersicht", L"Résumé de l'exposition"},
    {L"Exposure(stops)", L"露出(段)", L"曝光(档)", L"Belichtung(Blendenstufen)", L"Exposition(IL)"},
    {L"Max crop amount", L"最大クロップ量", L"最大裁切量", L"Max. Beschnitt", L"Recadrage max."},
    {L"Analysis", L"分析", L"分析", L"Analyse", L"Analyse"},
    {L"Source file", L"ソースファイル", L"源文件", L"Quelldatei", L"Fichier source"},
    {L"Source path", L"ソースパス", L"源路径", L"Quellpfad", L"Chemin source"},
    {L"Select the same clip that you set on the timeline. It will be set automatically in the case of paid version of "
     L"DaVinci Resolve Studio. ",
     L"タイムラインに配置したクリップと同じクリップを選択してください。有償版のDaVinci Resolve "
     L"Studioの場合は自動で設定されます。 ",
     L"请选择与时间线上相同的剪辑。在付费版DaVinci Resolve Studio中将自动设置。 ",
     L"Wählen Sie denselben Clip aus, den Sie in der Zeitleiste verwenden. In der kostenpflichtigen Version von "
     L"DaVinci Resolve Studio wird er automatisch festgelegt. ",
     L"Sélectionnez le même clip que celui placé sur la timeline. Dans la version payante de DaVinci Resolve Studio, "
     L"il est défini automatiquement. "},
    {L"([Preferences->General->External scripting using] must be set to Local or higher.)",
     L"([環境設定->一般->外部スクリプトの使用]をローカル以上に設定する必要があります。)",
     L"(必须将[偏好设置->常规->外部脚本使用]设置为本地或更高。)",
     L"([Einstellungen->Allgemein->Externe Skripterstellung mit] muss auf Lokal oder höher gesetzt sein.)",
     L"([Préférences->Général->Script externe avec] doit être réglé sur Local ou plus.)"},
    {L"Stabilization", L"手ブレ補正", L"防抖", L"Stabilisieren", L"Stabiliser"},
    {L"Apply", L"適用", L"应用", L"Anwenden", L"Appliquer"},
    {L"Auto cropping amount", L"オートクロップ量", L"自动裁切量", L"Automatischer Beschnitt", L"Recadrage automatique"},
    {L"Maximum cropping amount", L"最大クロップ量", L"最大裁切量", L"Maximaler Beschnitt", L"Recadrage maximal"},
    {L"Cropping amount", L"クロップ量", L"裁切量", L"Beschnitt", L"Recadrage"},
    {L"Rolling shutter reduction", L"ローリングシャッター補正", L"滚动快门减少", L"Rolling-Shutter-Reduzierung",
     L"Réduction du rolling shutter"},
    {L"Account", L"アカウント", L"账户", L"Konto", L"Compte"},
    {L"Sign out", L"サインアウト", L"退出登录", L"Abmelden", L"Se déconnecter"},
    {L"Corrected crop resolution", L"補正後のクロップ解像度", L"校正后裁切分辨率", L"Korrigierte Beschnittauflösung",
     L"Résolution recadrée corrigée"},
    {L"Minimum crop resolution", L"最小クロップ解像度", L"最小裁切分辨率", L"Minimale Beschnittauflösung",
     L"Résolution recadrée minimale"},
    {L"Not Selected Clip. Please select it.", L"クリップが選択されていません。クリップを選択してください。",
     L"未选择剪辑。请选择剪辑。", L"Kein Clip ausgewählt. Bitte wählen Sie einen Clip aus.",
     L"Aucun clip sélectionné. Veuillez en sélectionner un."},
    {L"Not Analyzed yet. Please push the Analyze button.", L"まだ分析されていません。分析ボタンを押してください。",
     L"尚未分析。请按分析按钮。", L"Noch nicht analysiert. Bitte klicken Sie auf die Schaltfläche Analyse.",
     L"Pas encore analysé. Veuillez cliquer sur le bouton Analyser."},
    {L"This clip does not contain sufficient metadata. Part of adjustments has been canceled.",
     L"このクリップには十分なメタデータが含まれていません。調整の一部はキャンセルされました。",
     L"此剪辑不包含足够的元数据。部分调整已取消。",
     L"Dieser Clip enthält nicht genügend Metadaten. Ein Teil der Anpassungen wurde abgebrochen.",
     L"Ce clip ne contient pas suffisamment de métadonnées. Une partie des réglages a été annulée."},
    {L"This clip does not contain sufficient metadata. Operation has been canceled.",
     L"このクリップには十分なメタデータが含まれていません。処理はキャンセルされました。",
     L"此剪辑不包含足够的元数据。操作已取消。",
     L"Dieser Clip enthält nicht genügend Metadaten. Der Vorgang wurde abgebrochen.",
     L"Ce clip ne contient pas suffisamment de métadonnées. L'opération a été annulée."},
    {L"This clip does not contain sufficient metadata for color correction. The operation has been canceled.",
     L"このクリップにはカラー補正に必要なメタデータが十分に含まれていません。処理はキャンセルされました。",
     L"此剪辑不包含足够的颜色校正所需元数据。操作已取消。",
     L"Dieser Clip enthält nicht genügend Metadaten für die Farbkorrektur. Der Vorgang wurde abgebrochen.",
     L"Ce clip ne contient pas suffisamment de métadonnées pour la correction des couleurs. L'opération a été "
     L"annulée."},
    {L"Rolling shutter reduction is only applied to distortion caused by camera movement.",
     L"ローリングシャッター補正は、カメラの動きによる歪みにのみ適用されます。",
     L"滚动快门修复仅适用于相机移动引起的畸变。",
     L"Die Rolling-Shutter-Reduzierung wirkt nur auf Verzerrungen durch Kamerabewegungen.",
     L"La réduction du rolling shutter s'applique uniquement aux distorsions dues aux mouvements de la caméra."},
    {L"Distortion from object movement will not be corrected.", L"被写体の動きによる歪みは補正されません。",
     L"被摄体移动引起的畸变不会被校正。", L"Verzerrungen durch bewegte Objekte werden nicht korrigiert.",
     L"Les distorsions dues aux mouvements des sujets ne sont pas corrigées."},
    {L"This clip does not contain sufficient metadata for lens breathing compensation. Lens breathing compensation has "
     L"been canceled.",
     L"このクリップにはレンズブリージング補正に必要なメタデータが十分に含まれていません。レンズブリージング補正はキャン"
     L"セルされました。",
     L"此剪辑不包含足够的镜头呼吸效应补偿所需元数据。镜头呼吸效应补偿已取消。",
     L"Dieser Clip enthält nicht genügend Metadaten für die Kompensation der Fokusatmung. Die Kompensation der "
     L"Fokusatmung wurde abgebrochen.",
     L"Ce clip ne contient pas suffisamment de métadonnées pour la compensation de la respiration de l'objectif. La "
     L"compensation de la respiration de l'objectif a été annulée."},
    {L"This clip does not contain sufficient metadata for stabilization. Stabilization has been canceled.",
     L"このクリップには手ブレ補正に必要なメタデータが十分に含まれていません。手ブレ補正はキャンセルされました。",
     L"此剪辑不包含足够的防抖所需元数据。防抖已取消。",
     L"Dieser Clip enthält nicht genügend Metadaten für die Stabilisierung. Die Stabilisierung wurde abgebrochen.",
     L"Ce clip ne contient pas suffisamment de métadonnées pour la stabilisation. La stabilisation a été annulée."},
    {L"This clip does not contain sufficient metadata for stabilization and lens breathing compensation.  The "
     L"operation has been canceled.",
     L"このクリップには手ブレ補正とレンズブリージング補正に必要なメタデータが十分に含まれていません。処理はキャンセルさ"
     L"れました。",
     L"此剪辑不包含足够的防抖和镜头呼吸效应补偿所需元数据。操作已取消。",
     L"Dieser Clip enthält nicht genügend Metadaten für die Stabilisierung und die Kompensation der Fokusatmung.  Der "
     L"Vorgang wurde abgebrochen.",
     L"Ce clip ne contient pas suffisamment de métadonnées pour la stabilisation et la compensation de la respiration "
     L"de l'objectif.  L'opération a été annulée."},
    {L"Lens breathing compensation can be less effective than in-camera compensation if stabilization is also enabled.",
     L"手ブレ補正も有効にしている場合、レンズブリージング補正の効果はカメラ内での補正より弱くなることがあります。",
     L"如果同时启用了防抖，镜头呼吸效应补偿的效果可能不如机内补偿。",
     L"Ist zusätzlich die Stabilisierung aktiviert, kann die Kompensation der Fokusatmung weniger wirksam sein als die "
     L"Kompensation in der Kamera.",
     L"Si la stabilisation est également activée, la compensation de la respiration de l'objectif peut être moins "
     L"efficace que la compensation dans la caméra."},
    {L"If source clips captured with Active image stabilization mode exhibit blurring when using Auto mode, choose "
     L"Manual mode and decrease the Cropping amount setting.",
     L"アクティブモードの手ブレ補正で撮影したソースクリップでオートモード使用時にぶれが見られる場合は、マニュアルモード"
     L"を選び、クロップ量の設定を下げてください。",
     L"如果以主动式防抖模式拍摄的源剪辑在使用自动模式时出现模糊，请选择手动模式并降低裁切量设置。",
     L"Wenn Quellclips, die im aktiven Bildstabilisierungsmodus aufgenommen wurden, im Automatikmodus unscharf wirken, "
     L"wählen Sie den manuellen Modus und verringern Sie den Beschnitt.",
     L"Si des clips source enregistrés en mode de stabilisation d'image Active présentent du flou en mode automatique, "
     L"choisissez le mode manuel et réduisez le recadrage."},
    {L"Analysis data could not be saved. Check free disk space and analyze again.",
     L"分析データを保存できませんでした。ディスクの空き容量を確認して、もう一度分析してください。",
     L"无法保存分析数据。请检查磁盘可用空间后重新分析。",
     L"Die Analysedaten konnten nicht gespeichert werden. Prüfen Sie den freien Speicherplatz und analysieren Sie "
     L"erneut.",
     L"Impossible d'enregistrer les données d'analyse. Vérifiez l'espace disque disponible et relancez l'analyse."},
    {L"LUT Name", L"LUT名", L"LUT名称", L"LUT-Name", L"Nom de la LUT"},
    {L"A newer version of the plugin is already installed.",
     L"新しいバージョンのプラグインがすでにインストールされています。", L"已安装更新版本的插件。",
     L"Eine neuere Version des Plug-ins ist bereits installiert.",
     L"Une version plus récente du plug-in est déjà installée."},
    {L"Vireon Omnel Plugin is Updated.Version xx.yy.zz has been released.You need to update to keep using Vireon "
     L"OmnelPlugin.",
     L"Vireon Omnel Pluginが更新されました。バージョンxx.yy.zzがリリースされました。Vireon Omnel "
     L"Pluginを引き続き使用するには、アップデートが必要です。",
     L"Vireon Omnel Plugin已更新。版本xx.yy.zz已发布。要继续使用Vireon Omnel Plugin，您需要进行更新。",
     L"Vireon Omnel Plugin wurde aktualisiert. Version xx.yy.zz ist erschienen. Aktualisieren Sie, um Vireon Omnel "
     L"Plugin weiter zu verwenden.",
     L"Vireon Omnel Plugin a été mis à jour. La version xx.yy.zz est disponible. Effectuez la mise à jour pour "
     L"continuer à utiliser Vireon Omnel Plugin."},
    {L"Help & Version", L"ヘルプとバージョン", L"帮助和版本", L"Hilfe und Version", L"Aide et version"},
    {L"Preview not analyzedPlease select the path of the same clip to which this plugin is applied and analyze it.",
     L"プレビューは未分析ですこのプラグインを適用したクリップと同じクリップのパスを選択して、分析してください。",
     L"预览未分析请选择应用此插件的同一剪辑的路径并进行分析。",
     L"Vorschau nicht analysiertBitte wählen Sie den Pfad desselben Clips, auf den dieses Plug-in angewendet wird, und "
     L"analysieren Sie ihn.",
     L"Aperçu non analyséVeuillez sélectionner le chemin du clip auquel ce plug-in est appliqué, puis l'analyser."},
    {L"Preview not analyzedPlease select the path of the same clip to which this plugin is applied.",
     L"プレビューは未分析ですこのプラグインを適用したクリップと同じクリップのパスを選択してください。",
     L"预览未分析请选择应用此插件的同一剪辑的路径。",
     L"Vorschau nicht analysiertBitte wählen Sie den Pfad desselben Clips, auf den dieses Plug-in angewendet wird.",
     L"Aperçu non analyséVeuillez sélectionner le chemin du clip auquel ce plug-in est appliqué."},
    {L"Adjustment must be re-analyzed", L"再分析が必要です", L"需要重新分析",
     L"Die Anpassung muss neu analysiert werden", L"Le réglage doit être analysé à nouveau"},
    {L"Load current clip path", L"現在のクリップパスを読み込む", L"载入当前剪辑路径", L"Aktuellen Clip-Pfad laden",
     L"Charger le chemin du clip actuel"},
    {L"Target name", L"対象の名前", L"目标名称", L"Zielname", L"Nom de la cible"},
    {L"Target file", L"対象ファイル", L"目标文件", L"Zieldatei", L"Fichier cible"},
    {L"Compensation cannnot be applied unless Stabilization mode is set to Auto or Manual because lens distortion "
     L"compensation in source camera settings is OFF.",
     L"撮影時のカメラ設定でレンズ歪み補正がオフのため、手ブレ補正モードがオートまたはマニュアルでない場合は補正を適用で"
     L"きません。",
     L"由于源相机设置中的镜头畸变补偿为关闭，只有将防抖模式设置为自动或手动时才能应用补偿。",
     L"Da die Verzeichnungskompensation in den Einstellungen der Aufnahmekamera AUS ist, wird die Kompensation nur "
     L"angewendet, wenn der Stabilisierungsmodus Automatisch oder Manuell ist.",
     L"La compensation ne peut être appliquée que si le mode de stabilisation est Automatique ou Manuel, car la "
     L"compensation de la distorsion de l'objectif est désactivée dans les réglages de la caméra source."},
    {L"EI Settings", L"EI設定", L"EI设置", L"EI-Einstellungen", L"Réglages EI"},
    {L"Information", L"情報", L"信息", L"Informationsfenster", L"Volet"},
    {L"Download", L"ダウンロード", L"下载", L"Herunterladen", L"Télécharger"},
    {L"Progress", L"進捗", L"Progress", L"Progress", L"Progress"},
    {L"Preview not analyzed", L"プレビューは未分析です", L"预览未分析", L"Vorschau nicht analysiert",
     L"Aperçu non analysé"},
    {L"Notes", L"注意事項", L"注意事项", L"Hinweise", L"Remarques"},
    {L"Configuration", L"構成", L"配置", L"Konfiguration", L"Paramétrage"},
    {L"Hide notes", L"注意事項を隠す", L"隐藏注意事项", L"Hinweise ausblenden", L"Masquer les remarques"},
    {L"An earlier version of the plugin has already been applied to the source file. You can update the plugin version "
     L"by deleting this clip from the project and then importing it back in. If you want to make adjustments to the "
     L"effects without importing the clip again, do so in the Source panel of the Effect Controls window.",
     L"ソースファイルには以前のバージョンのプラグインがすでに適用されています。このクリップをプロジェクトから削除して読"
     L"み込み直すと、プラグインのバージョンを更新できます。クリップを読み込み直さずにエフェクトを調整する場合は、エフェ"
     L"クトコントロールウィンドウのソースパネルで調整してください。",
     L"源文件已应用了早期版本的插件。从项目中删除此剪辑后重新导入，即可更新插件版本。如果要在不重新导入剪辑的情况下调整"
     L"效果，请在效果控件窗口的源面板中进行调整。",
     L"Auf die Quelldatei wurde bereits eine frühere Version des Plug-ins angewendet. Sie können die Plug-in-Version "
     L"aktualisieren, indem Sie diesen Clip aus dem Projekt löschen und erneut importieren. Wenn Sie die Effekte "
     L"anpassen möchten, ohne den Clip erneut zu importieren, tun Sie dies im Quellbereich des Fensters "
     L"Effekteinstellungen.",
     L"Une version antérieure du plug-in a déjà été appliquée au fichier source. Vous pouvez mettre à jour la version "
     L"du plug-in en supprimant ce clip du projet, puis en l'important à nouveau. Pour régler les effets sans "
     L"réimporter le clip, utilisez le panneau Source de la fenêtre Options d'effet."},
    {L"This project contains plugins from before version 2.0.\n"
     L"To remove a plugin earlier than version 2.0 from this project, delete the corresponding clip from the media "
     L"pool and restart the app.\n"
     L"You can also continue working without deleting and re-importing the clips.",
     L"このプロジェクトには、バージョン2.0より前のプラグインが含まれています。\n"
     L"バージョン2."
     L"0より前のプラグインをこのプロジェクトから削除するには、メディアプールから該当するクリップを削除し、アプリを再起"
     L"動してください。\n"
     L"クリップを削除して読み込み直さずに、そのまま作業を続けることもできます。",
     L"此项目包含2.0版之前的插件。\n"
     L"要从此项目中移除2.0版之前的插件，请从媒体池中删除相应的剪辑并重新启动应用程序。\n"
     L"您也可以不删除、不重新导入剪辑而继续工作。",
     L"Dieses Projekt enthält Plug-ins aus Versionen vor 2.0.\n"
     L"Um ein Plug-in vor Version 2.0 aus diesem Projekt zu entfernen, löschen Sie den zugehörigen Clip aus dem Media "
     L"Pool und starten Sie die App neu.\n"
     L"Sie können auch weiterarbeiten, ohne die Clips zu löschen und erneut zu importieren.",
     L"Ce projet contient des plug-ins antérieurs à la version 2.0.\n"
     L"Pour supprimer de ce projet un plug-in antérieur à la version 2.0, supprimez le clip correspondant du pool de "
     L"médias et redémarrez l'application.\n"
     L"Vous pouvez aussi continuer à travailler sans supprimer ni réimporter les clips."},
    {L"Cropping mode", L"クロップモード", L"裁切模式", L"Beschnittmodus", L"Mode de recadrage"},
    {L"Roll angle adjustment", L"ロール角の調整", L"滚转角调整", L"Anpassung des Rollwinkels",
     L"Réglage de l'angle de roulis"},
    {L"Account Managenment", L"アカウント管理", L"账户管理", L"Kontoverwaltung", L"Gestion du compte"},
    {L"Version", L"バージョン", L"版本", L"Version", L"Version"},
    {L"Warning", L"警告", L"警告", L"Warnung", L"Avertissement"},
    {L"Lens distortion compensation", L"レンズ歪み補償", L"镜头畸变补偿", L"Kompensation der Objektivverzeichnung",
     L"Compensation de la distorsion de l'objectif"},
    {L"Framing optimization", L"フレーミングの最適化", L"构图优化", L"Optimierung des Bildausschnitts",
     L"Optimisation du cadrage"},
    {L"Strength", L"強度", L"强度", L"Stärke", L"Intensité"},
    {L"1 (Weak)|2|3 (Default)|4|5 (Strong)", L"1 (弱)|2|3 (デフォルト)|4|5 (強)", L"1 (低)|2|3 (默认)|4|5 (高)",
     L"1 (Niedrig)|2|3 (Standard)|4|5 (Hoch)", L"1 (Faible)|2|3 (Par défaut)|4|5 (Élevé)"},
    {L"1 (Weak)", L"1 (弱)", L"1 (低)", L"1 (Niedrig)", L"1 (Faible)"},
    {L"3 (Default)", L"3 (デフォルト)", L"3 (默认)", L"3 (Standard)", L"3 (Par défaut)"},
    {L"5 (Strong)", L"5 (強)", L"5 (高)", L"5 (Hoch)", L"5 (Élevé)"},
    {L"Check Information", L"情報を確認", L"查看信息", L"Informationen prüfen", L"Consulter les informations"},
    {L"View Account", L"アカウントを表示", L"查看账户", L"Konto anzeigen", L"Afficher le compte"},
    {L"Account Privacy Policy", L"アカウントのプライバシーポリシー", L"账户隐私政策",
     L"Datenschutzrichtlinie für das Konto", L"Politique de confidentialité du compte"},
    {L"Account Terms of Service", L"アカウントの利用規約", L"账户服务条款", L"Nutzungsbedingungen für das Konto",
     L"Conditions d'utilisation du compte"},
    {L"App End-User License Agreement", L"アプリのエンドユーザー使用許諾契約", L"应用程序最终用户许可协议",
     L"Endbenutzer-Lizenzvertrag der App", L"Contrat de licence utilisateur final de l'application"},
    {L"App Privacy Policy", L"アプリのプライバシーポリシー", L"应用程序隐私政策", L"Datenschutzrichtlinie der App",
     L"Politique de confidentialité de l'application"},
    {L"The stabilization engine could not be used. Please reinstall the plug-in.",
     L"スタビライズエンジンを使用できませんでした。プラグインを再インストールしてください。",
     L"无法使用稳定引擎。请重新安装插件。",
     L"Die Stabilisierungs-Engine konnte nicht verwendet werden. Bitte installieren Sie das Plug-in neu.",
     L"Le moteur de stabilisation n'a pas pu être utilisé. Veuillez réinstaller le plug-in."},
};

// The count is taken here because sizeof needs the complete array: the header declares kUiTextRows
// without a bound, so code that includes it cannot work out the number itself. Dividing the size
// of the whole array by the size of its first row gives the number of rows, so a row added above
// is counted without a second edit. The table has no end marker, which makes this count the bound
// for a loop over it. Both constants need the extern declarations from UiTextTable.h to be seen
// first, since a const at namespace scope is otherwise private to its source file.
const std::size_t kUiTextRowCount = sizeof(kUiTextRows) / sizeof(kUiTextRows[0]);

}  // namespace zenoth::module
